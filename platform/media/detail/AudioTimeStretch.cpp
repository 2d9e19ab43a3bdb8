/*
 * Runs sound through a small libavfilter graph: a buffer source, the tempo filters, a format
 * filter and a buffer sink. `create` builds the graph for one fixed tempo; `push` then feeds
 * samples in and `flush` ends the input, both using `drain` to append whatever the sink has ready.
 * The filters hold sound back, so output does not match input call by call, and the tail appears
 * only after `flush`, which must come last.
 */
#include "platform/media/detail/AudioTimeStretch.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstring>

namespace media::detail {

namespace {

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

}  // namespace

std::string timeStretchFilters(double tempo, AudioTimeStretch::Method method) {
  if (method == AudioTimeStretch::Method::Rubberband) return "rubberband=tempo=" + number(tempo);
  // atempo keeps each step within 0.5..2 (its quality falls off outside), so slower or faster
  // speeds are a chain of halvings or doublings and one remainder.
  std::string chain;
  // Needs a positive, finite tempo, as `create` ensures; zero or infinity would never leave these
  // loops. A tempo of 0.1 goes 0.2, 0.4, 0.8 and gives three steps of 0.5 and one of 0.8; a tempo
  // of 5 gives 2, 2 and 1.25.
  double left = tempo;
  while (left < 0.5) {
    chain += "atempo=0.5,";
    left /= 0.5;
  }
  while (left > 2.0) {
    chain += "atempo=2,";
    left /= 2.0;
  }
  return chain + "atempo=" + number(left);
}

bool AudioTimeStretch::rubberbandAvailable() {
  return avfilter_get_by_name("rubberband") != nullptr;
}

std::unique_ptr<AudioTimeStretch> AudioTimeStretch::create(int sampleRate, int channels,
                                                           double tempo, std::string& why,
                                                           const Method* method) {
  // The finite test is what catches NaN, for which both range comparisons are false.
  if (!std::isfinite(tempo) || tempo < 1.0 / 64 || tempo > 64) {
    why = "speed " + number(tempo) + " is outside 1/64..64";
    return nullptr;
  }
  std::unique_ptr<AudioTimeStretch> stretch(new AudioTimeStretch());
  stretch->sampleRate_ = sampleRate;
  stretch->channels_ = channels;
  stretch->method_ =
      method ? *method : (rubberbandAvailable() ? Method::Rubberband : Method::Atempo);
  // Reached only when the caller forced the method: there is no quiet fallback to atempo, so a
  // forced choice is either honoured or refused.
  if (stretch->method_ == Method::Rubberband && !rubberbandAvailable()) {
    why = "this FFmpeg has no rubberband filter";
    return nullptr;
  }
  stretch->graph_.reset(avfilter_graph_alloc());
  AVFilterGraph* graph = stretch->graph_.get();
  if (!graph) {
    why = "out of memory for the sound's speed change";
    return nullptr;
  }
  graph->nb_threads = 1;
  // The layout's name, such as "stereo" for two channels, is written into both the source's
  // arguments and the closing format filter, so that sound leaves in the layout it came in.
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, channels);
  char layoutName[64] = {};
  av_channel_layout_describe(&layout, layoutName, sizeof layoutName);
  av_channel_layout_uninit(&layout);
  const std::string sourceArguments = "time_base=1/" + std::to_string(sampleRate) +
                                      ":sample_rate=" + std::to_string(sampleRate) +
                                      ":sample_fmt=s16:channel_layout=" + layoutName;
  if (avfilter_graph_create_filter(&stretch->source_, avfilter_get_by_name("abuffer"), "in",
                                   sourceArguments.c_str(), nullptr, graph) < 0 ||
      avfilter_graph_create_filter(&stretch->sink_, avfilter_get_by_name("abuffersink"), "out",
                                   nullptr, nullptr, graph) < 0) {
    why = "the sound's speed change cannot be set up";
    return nullptr;
  }
  // The tempo filters may work in another sample format. The closing aformat brings the sound back
  // to interleaved 16-bit at the input rate, which `drain` relies on when it copies the first data
  // plane alone.
  const std::string chain = timeStretchFilters(tempo, stretch->method_) +
                            ",aformat=sample_fmts=s16:sample_rates=" + std::to_string(sampleRate) +
                            ":channel_layouts=" + layoutName;
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  if (!outputs || !inputs) {
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    why = "out of memory for the sound's speed change";
    return nullptr;
  }
  // The names are seen from the chain's side: the source's open output feeds the chain's input
  // "in", and the chain's output "out" goes to the sink. They are duplicated because
  // `avfilter_inout_free` frees them.
  outputs->name = av_strdup("in");
  outputs->filter_ctx = stretch->source_;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = stretch->sink_;
  const int parsed = avfilter_graph_parse_ptr(graph, chain.c_str(), &inputs, &outputs, nullptr);
  // Parsing updates both lists and may leave entries in them, so they are freed whether or not it
  // succeeded.
  avfilter_inout_free(&outputs);
  avfilter_inout_free(&inputs);
  if (parsed < 0 || avfilter_graph_config(graph, nullptr) < 0) {
    why = "the sound's speed change (" + chain + ") cannot be set up";
    return nullptr;
  }
  return stretch;
}

// Empties the sink into `out`, keeping what is already there. Running out of frames is success,
// whether the filters want more input or have ended.
bool AudioTimeStretch::drain(std::vector<std::int16_t>& out, std::string& why) {
  FramePtr frame(av_frame_alloc());
  if (!frame) {
    why = "out of memory for sound";
    return false;
  }
  for (;;) {
    const int got = av_buffersink_get_frame(sink_, frame.get());
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
    if (got < 0) {
      why = "the sound's speed change failed: " + averrorText(got);
      return false;
    }
    const auto* data = reinterpret_cast<const std::int16_t*>(frame->data[0]);
    // `nb_samples` counts per channel, so a stereo frame of 1024 adds 2048 values.
    out.insert(out.end(), data, data + static_cast<std::size_t>(frame->nb_samples) * channels_);
    // The same frame object is reused, so its buffer must be released before the next one is
    // fetched.
    av_frame_unref(frame.get());
  }
}

bool AudioTimeStretch::push(const std::int16_t* samples, std::size_t frameCount,
                            std::vector<std::int16_t>& out, std::string& why) {
  // An empty frame cannot be given a buffer, so no input is treated as nothing to do.
  if (frameCount == 0) return true;
  FramePtr frame(av_frame_alloc());
  if (!frame) {
    why = "out of memory for sound";
    return false;
  }
  frame->format = AV_SAMPLE_FMT_S16;
  frame->sample_rate = sampleRate_;
  frame->nb_samples = static_cast<int>(frameCount);
  av_channel_layout_default(&frame->ch_layout, channels_);
  if (av_frame_get_buffer(frame.get(), 0) < 0) {
    why = "out of memory for sound";
    return false;
  }
  std::memcpy(frame->data[0], samples, frameCount * channels_ * sizeof(std::int16_t));
  // Stamped by the count of samples fed so far, in the source's time base of 1/sampleRate, so
  // successive pushes join without gaps.
  frame->pts = nextPts_;
  nextPts_ += static_cast<std::int64_t>(frameCount);
  const int added = av_buffersrc_add_frame_flags(source_, frame.get(), 0);
  if (added < 0) {
    why = "the sound's speed change failed: " + averrorText(added);
    return false;
  }
  return drain(out, why);
}

bool AudioTimeStretch::flush(std::vector<std::int16_t>& out, std::string& why) {
  // A null frame marks the end of the input and makes the filters give up what they still hold. A
  // source that has already ended is no error.
  const int ended = av_buffersrc_add_frame_flags(source_, nullptr, 0);
  if (ended < 0 && ended != AVERROR_EOF) {
    why = "the sound's speed change failed: " + averrorText(ended);
    return false;
  }
  return drain(out, why);
}

}  // namespace media::detail
