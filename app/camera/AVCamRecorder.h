#pragma once
// The session's movie file output behind the recorder's small interface: start in an
// orientation, stop, and the two notices of a recording that began and finished (on the main
// queue, as the output sends them).

#include <memory>
#include <string>

#include "platform/media/AVCaptureMovieFileOutput.h"
#include "platform/media/AVCaptureSession.h"

class AVCamRecorder;

class AVCamRecorderDelegate {
 public:
  virtual ~AVCamRecorderDelegate() = default;
  virtual void recorderRecordingDidBegin(AVCamRecorder& recorder) = 0;
  // `error` empty for a complete movie.
  virtual void recorderRecordingDidFinish(AVCamRecorder& recorder, const std::string& fileURL,
                                          const std::string& error) = 0;
};

class AVCamRecorder : public AVCaptureFileOutputRecordingDelegate,
                      public std::enable_shared_from_this<AVCamRecorder> {
 public:
  // A recorder whose output joins the session when the session accepts it.
  static std::shared_ptr<AVCamRecorder> initWithSession(const AVCaptureSessionPtr& session,
                                                        const std::string& outputFileURL);
  ~AVCamRecorder() override;
  AVCamRecorder(const AVCamRecorder&) = delete;
  AVCamRecorder& operator=(const AVCamRecorder&) = delete;

  const AVCaptureSessionPtr& session() const { return session_; }
  const std::shared_ptr<AVCaptureMovieFileOutput>& movieFileOutput() const { return output_; }
  const std::string& outputFileURL() const { return outputFileURL_; }
  std::weak_ptr<AVCamRecorderDelegate> delegate;

  bool recordsVideo() const;
  bool recordsAudio() const;
  bool isRecording() const;
  void startRecordingWithOrientation(AVCaptureVideoOrientation orientation);
  void stopRecording();

  void captureOutputDidStartRecording(AVCaptureMovieFileOutput& output,
                                      const std::string& fileURL) override;
  void captureOutputDidFinishRecording(AVCaptureMovieFileOutput& output, const std::string& fileURL,
                                       const std::string& error) override;

 private:
  AVCamRecorder(AVCaptureSessionPtr session, std::string outputFileURL);
  AVCaptureSessionPtr session_;
  std::shared_ptr<AVCaptureMovieFileOutput> output_;
  std::string outputFileURL_;
};
