#include "speech/AudioFileReader.h"

#include <algorithm>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "Resampler.h"
#include "foundation/Cancellation.h"
#include "foundation/SystemError.h"
#include "speech/AudioError.h"

namespace tovrin::speech {
namespace {

// Samples decoded per step of readAll: 10 seconds.
constexpr std::size_t kReadAllStep = 160000;

// An FFmpeg code that wraps an errno (a missing file, a permission problem)
// gets that errno's sentence; FFmpeg's own codes mean the data is unusable.
[[noreturn]] void failOpening(int code) {
  const int error = -code;
  if (error > 0 && error < 4096) throw AudioError(foundation::describeErrno(error));
  throw AudioError("The file could not be opened as audio.");
}

}  // namespace

struct AudioFileReader::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  std::optional<Resampler> resampler;
  bool inputEnded = false;  // the demuxer has no more packets; the decoder is draining
  bool drained = false;     // the decoder and the resampler gave out everything
  std::vector<float> pending;
  std::size_t pendingStart = 0;
  std::uint64_t position = 0;

  ~State() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }

  std::size_t available() const { return pending.size() - pendingStart; }

  void convertFrame() {
    const auto sampleFormat = static_cast<AVSampleFormat>(frame->format);
    if (!resampler || !resampler->accepts(frame->ch_layout, sampleFormat, frame->sample_rate)) {
      if (resampler) resampler->flush(pending);
      resampler.reset();
      resampler.emplace(frame->ch_layout, sampleFormat, frame->sample_rate);
    }
    resampler->convert(frame->extended_data, frame->nb_samples, pending);
  }

  // Hands the next packet of our track to the decoder, or tells it the input
  // has ended.
  void feedDecoder() {
    for (;;) {
      const int read = av_read_frame(format, packet);
      if (read < 0) {
        // A read error at the end of the data is how a cut-off file ends.
        if (read != AVERROR_EOF && !(format->pb != nullptr && avio_feof(format->pb))) {
          throw AudioError("The audio file could not be read to its end.");
        }
        avcodec_send_packet(codec, nullptr);
        inputEnded = true;
        return;
      }
      const bool ours = packet->stream_index == stream;
      const int sent = ours ? avcodec_send_packet(codec, packet) : 0;
      av_packet_unref(packet);
      if (!ours || sent == AVERROR_INVALIDDATA) continue;
      if (sent < 0) throw AudioError("The audio could not be decoded.");
      return;
    }
  }

  // Decodes until at least `wanted` samples are pending or the file is done.
  void fill(std::size_t wanted) {
    while (!drained && available() < wanted) {
      const int received = avcodec_receive_frame(codec, frame);
      if (received == 0) {
        convertFrame();
        av_frame_unref(frame);
      } else if (received == AVERROR(EAGAIN)) {
        feedDecoder();
      } else if (received == AVERROR_EOF) {
        if (resampler) resampler->flush(pending);
        drained = true;
      } else if (received != AVERROR_INVALIDDATA) {
        throw AudioError("The audio could not be decoded.");
      }
    }
  }
};

AudioFileReader::AudioFileReader(const std::filesystem::path& file) : state_(std::make_unique<State>()) {
  State& s = *state_;
  if (const int opened = avformat_open_input(&s.format, file.c_str(), nullptr, nullptr); opened < 0) {
    failOpening(opened);
  }
  if (avformat_find_stream_info(s.format, nullptr) < 0) throw AudioError("The file could not be opened as audio.");
  const AVCodec* decoder = nullptr;
  s.stream = av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (s.stream == AVERROR_STREAM_NOT_FOUND) throw AudioError("The file contains no audio.");
  if (s.stream < 0 || decoder == nullptr) throw AudioError("This audio format is not supported.");
  s.codec = avcodec_alloc_context3(decoder);
  s.packet = av_packet_alloc();
  s.frame = av_frame_alloc();
  if (s.codec == nullptr || s.packet == nullptr || s.frame == nullptr) {
    throw AudioError("There is not enough memory to decode the audio.");
  }
  if (avcodec_parameters_to_context(s.codec, s.format->streams[s.stream]->codecpar) < 0 ||
      avcodec_open2(s.codec, decoder, nullptr) < 0) {
    throw AudioError("This audio format is not supported.");
  }
}

AudioFileReader::~AudioFileReader() = default;

double AudioFileReader::sourceSampleRate() const {
  return static_cast<double>(state_->format->streams[state_->stream]->codecpar->sample_rate);
}

std::size_t AudioFileReader::read(std::vector<float>& out, std::size_t maxFrames) {
  State& s = *state_;
  s.fill(maxFrames);
  const std::size_t count = std::min(maxFrames, s.available());
  const auto first = s.pending.begin() + static_cast<std::ptrdiff_t>(s.pendingStart);
  out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(count));
  s.pendingStart += count;
  s.position += count;
  // Keep the buffer from growing: drop what was handed out once it is the
  // larger part.
  if (s.pendingStart > s.available()) {
    s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(s.pendingStart));
    s.pendingStart = 0;
  }
  return count;
}

bool AudioFileReader::atEnd() {
  state_->fill(1);
  return state_->available() == 0;
}

std::uint64_t AudioFileReader::position() const { return state_->position; }

std::vector<float> AudioFileReader::readAll(const std::filesystem::path& file, std::stop_token stop) {
  checkCancelled(stop);
  AudioFileReader reader(file);
  std::vector<float> samples;
  while (reader.read(samples, kReadAllStep) == kReadAllStep) checkCancelled(stop);
  checkCancelled(stop);
  return samples;
}

}  // namespace tovrin::speech
