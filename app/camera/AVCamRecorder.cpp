/*
 * Wraps one movie file output: the factory joins it to the session, start and stop drive it, and
 * the output's two notices are passed on to a weakly held delegate. The destructor takes the
 * output out of the session again.
 */
#include "app/camera/AVCamRecorder.h"

#include <utility>

#include "app/camera/AVCamUtilities.h"

AVCamRecorder::AVCamRecorder(AVCaptureSessionPtr session, std::string outputFileURL)
    : session_(std::move(session)),
      output_(std::make_shared<AVCaptureMovieFileOutput>()),
      outputFileURL_(std::move(outputFileURL)) {}

std::shared_ptr<AVCamRecorder> AVCamRecorder::initWithSession(const AVCaptureSessionPtr& session,
                                                              const std::string& outputFileURL) {
  // The start call hands out weak_from_this, which is empty unless a shared_ptr owns the object;
  // hence the private constructor and this factory.
  std::shared_ptr<AVCamRecorder> recorder(new AVCamRecorder(session, outputFileURL));
  // A null session or a refused output still gives a recorder, one without connections from this
  // session.
  if (session && session->canAddOutput(recorder->output_)) session->addOutput(recorder->output_);
  return recorder;
}

AVCamRecorder::~AVCamRecorder() {
  if (session_) session_->removeOutput(output_);
}

bool AVCamRecorder::recordsVideo() const {
  // False both when no connection carries video and when the one found is inactive.
  auto connection =
      AVCamUtilities::connectionWithMediaType(AVMediaTypeVideo, output_->connections());
  return connection && connection->isActive();
}

bool AVCamRecorder::recordsAudio() const {
  auto connection =
      AVCamUtilities::connectionWithMediaType(AVMediaTypeAudio, output_->connections());
  return connection && connection->isActive();
}

bool AVCamRecorder::isRecording() const { return output_->isRecording(); }

void AVCamRecorder::startRecordingWithOrientation(AVCaptureVideoOrientation orientation) {
  auto connection =
      AVCamUtilities::connectionWithMediaType(AVMediaTypeVideo, output_->connections());
  // The orientation is set on the connection before the file is started, so the movie has it from
  // its first frame.
  if (connection && connection->isVideoOrientationSupported())
    connection->setVideoOrientation(orientation);
  // The output gets a weak reference, so a running recording does not by itself keep the recorder
  // alive.
  output_->startRecordingToOutputFileURL(outputFileURL_, weak_from_this());
}

void AVCamRecorder::stopRecording() { output_->stopRecording(); }

void AVCamRecorder::captureOutputDidStartRecording(AVCaptureMovieFileOutput&, const std::string&) {
  if (auto listener = delegate.lock()) listener->recorderRecordingDidBegin(*this);
}

void AVCamRecorder::captureOutputDidFinishRecording(AVCaptureMovieFileOutput&,
                                                    const std::string& fileURL,
                                                    const std::string& error) {
  if (auto listener = delegate.lock()) listener->recorderRecordingDidFinish(*this, fileURL, error);
}
