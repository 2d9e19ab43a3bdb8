#include "overlay/ThumbnailJob.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "faceswap/ImageOperations.h"
#include "parallel/ParallelFor.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/AVAssetImageGenerator.h"

// A 1080p key frame costs tens of milliseconds to decode and scale, so one reader alone needs
// seconds for a strip; a few readers side by side (each with its own decoder) fill it in a
// fraction of that while leaving cores to the player and the screen. The cores are those this
// process may run on (a `taskset` or a container's limit), not all the machine has.
int thumbnailReaderCount(std::size_t times) {
  const long cores = parallel::usableCores();
  const int lanes = static_cast<int>(std::clamp(cores / 2, 1L, 4L));
  return static_cast<int>(
      std::min<std::size_t>(static_cast<std::size_t>(lanes), std::max<std::size_t>(times, 1)));
}

std::shared_ptr<ThumbnailJob> ThumbnailJob::start(ThumbnailJobRequest request,
                                                  std::function<bool()> stillCurrent) {
  auto job = std::make_shared<ThumbnailJob>();
  const int lanes = thumbnailReaderCount(request.times.size());
  job->lanesLeft_.store(lanes);
  auto shared = std::make_shared<const ThumbnailJobRequest>(std::move(request));
  auto current = std::make_shared<const std::function<bool()>>(std::move(stillCurrent));
  for (int lane = 0; lane < lanes; ++lane) {
    DispatchQueue::global().async(
        [job, shared, current, lane, lanes] { run(job, *shared, *current, lane, lanes); });
  }
  return job;
}

void ThumbnailJob::run(const std::shared_ptr<ThumbnailJob>& job, const ThumbnailJobRequest& request,
                       const std::function<bool()>& stillCurrent, int lane, int lanes) {
  AVAssetImageGenerator generator(request.asset);
  generator.appliesPreferredTrackTransform = true;
  // The decoder's own scaler brings a 1080p frame down before the picture is made; the fit
  // below then only touches a picture of the size shown.
  const double side = request.pixelSize > 0 ? request.pixelSize : 1;
  generator.maximumSize = CGSizeMake(side, side);
  for (std::size_t i = static_cast<std::size_t>(lane); i < request.times.size();
       i += static_cast<std::size_t>(lanes)) {
    if (job->stopped()) {
      if (lane == 0 && !request.stopMessage.empty())
        std::printf("%s\n", request.stopMessage.c_str());
      break;
    }
    const CMTime time = request.times[i];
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
  // The last lane to end hands over the completion, after everything every lane queued.
  if (job->lanesLeft_.fetch_sub(1) != 1) return;
  job->done_.store(true);
  DispatchQueue::main().async([job, finished = request.finished, stillCurrent] {
    if (job->stopped() || (stillCurrent && !stillCurrent())) return;
    if (finished) finished();
  });
}
