#include "overlay/ThumbnailJob.h"

#include <cstdio>
#include <utility>

#include "faceswap/ImageOperations.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/AVAssetImageGenerator.h"

std::shared_ptr<ThumbnailJob> ThumbnailJob::start(ThumbnailJobRequest request,
                                                  std::function<bool()> stillCurrent) {
  auto job = std::make_shared<ThumbnailJob>();
  DispatchQueue::global().async(
      [job, request = std::move(request), stillCurrent = std::move(stillCurrent)] {
        run(job, request, stillCurrent);
      });
  return job;
}

void ThumbnailJob::run(const std::shared_ptr<ThumbnailJob>& job, const ThumbnailJobRequest& request,
                       const std::function<bool()>& stillCurrent) {
  AVAssetImageGenerator generator(request.asset);
  generator.appliesPreferredTrackTransform = true;
  // The decoder's own scaler brings a 1080p frame down before the picture is made; the fit
  // below then only touches a picture of the size shown.
  const double side = request.pixelSize > 0 ? request.pixelSize : 1;
  generator.maximumSize = CGSizeMake(side, side);
  for (const CMTime& time : request.times) {
    if (job->stopped()) {
      if (!request.stopMessage.empty()) std::printf("%s\n", request.stopMessage.c_str());
      job->done_.store(true);
      return;
    }
    Obimg item;
    item.f = static_cast<float>(CMTimeGetSeconds(time) / (request.step > 0 ? request.step : 1));
    {
      CGImageRef frame = generator.copyCGImageAtTime(time, nullptr, nullptr);
      if (frame) item.im = scaleToFitSize(UIImage::imageWithCGImage(frame), CGSizeMake(side, side));
    }
    DispatchQueue::main().async([job, item, deliver = request.deliver, stillCurrent] {
      if (job->stopped() || (stillCurrent && !stillCurrent())) return;
      if (deliver) deliver(item);
    });
  }
  job->done_.store(true);
  DispatchQueue::main().async([job, finished = request.finished, stillCurrent] {
    if (job->stopped() || (stillCurrent && !stillCurrent())) return;
    if (finished) finished();
  });
}
