#pragma once
// Records the session's camera and microphone into a QuickTime movie (H.264 and AAC through
// MovieWriter): frames and sound keep the times the session's one clock gave them, counted
// from the moment recording started, and the movie ends where stop was pressed, its sound
// padded with silence to the picture's length. The picture carries the video connection's
// orientation as its display matrix.
//
// Colour conversion and encoding run as a chain of tasks on the global background queue
// behind a short queue; the session's main-thread tick waits only when that queue is full, so
// no frame is dropped. The delegate hears that recording began and finished on the main queue
// (never on the encoding thread), the finish once the file is complete or has failed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/AVCaptureSession.h"

class AVCaptureMovieFileOutput;

class AVCaptureFileOutputRecordingDelegate {
 public:
  virtual ~AVCaptureFileOutputRecordingDelegate() = default;
  virtual void captureOutputDidStartRecording(AVCaptureMovieFileOutput& output,
                                              const std::string& fileURL) {}
  // `error` is empty for a complete movie; otherwise why it is missing or incomplete.
  virtual void captureOutputDidFinishRecording(AVCaptureMovieFileOutput& output,
                                               const std::string& fileURL,
                                               const std::string& error) = 0;
};

// Counts of one recording, for the benchmark and the tests: frames the camera gave while
// recording and frames that reached the writer.
struct AVCaptureRecordingCounts {
  std::int64_t framesCaptured = 0;
  std::int64_t framesWritten = 0;
  double finishedAtClock = 0;  // the clock when the file was complete (or failed)
};

class AVCaptureMovieFileOutput : public AVCaptureOutput,
                                 public std::enable_shared_from_this<AVCaptureMovieFileOutput> {
 public:
  AVCaptureMovieFileOutput();
  ~AVCaptureMovieFileOutput() override;

  // Main thread. A path or a "file://" URL; any file there is replaced once the new movie is
  // complete. A second start while recording is refused (the delegate hears a finish with an
  // error at once).
  void startRecordingToOutputFileURL(
      const std::string& fileURL,
      const std::weak_ptr<AVCaptureFileOutputRecordingDelegate>& delegate);
  void stopRecording();
  bool isRecording() const { return recording_ != nullptr; }
  // Seconds of the clock since recording started; 0 when not recording.
  double recordedSeconds() const;
  AVCaptureRecordingCounts lastRecordingCounts() const;

  void sessionDidStartRunning(AVCaptureSession& session) override;
  void sessionWillStopRunning(AVCaptureSession& session) override;
  void captureVideo(const AVCaptureVideoSample& sample) override;
  void captureAudio(const AVCaptureAudioSample& sample) override;

  struct Job;

 private:
  std::weak_ptr<AVCaptureSession> session_;
  std::shared_ptr<Job> recording_;
  std::shared_ptr<Job> last_;
};
