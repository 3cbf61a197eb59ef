// The streams a render carries past the effect untouched: the input's sound
// (copied, or encoded again where the container cannot hold it), subtitles
// (copied, or converted to the container's own text format), the file's and
// the video's tags and the chapters, all moved by the same shift as the
// picture. A whole render and the join of a split render's parts write
// through this one path, so both files hold the same streams at the same
// times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/Media.h"

namespace halvory::media {

// How much later every time of `source` is written, in `timeBase`: a file
// that starts before 0 (an MPEG-TS whose clock wrapped, sound that leads
// the picture by more than its priming) is moved to start at 0, sound and
// picture alike, since players hide whatever lies before.
int64_t LaterBy(const SourceInfo& source, AVRational timeBase);

class AudioEncoder;
class SubtitleConverter;
class CueLength;

class CarriedStreams {
public:
    // Adds the carried streams of `source` to `muxer` after its video stream
    // `video` (audio first, then subtitles), and the file's tags, the
    // video's tags (with `encoderTag` naming who made the pictures, where
    // given) and the chapters. `path` names the output in messages.
    CarriedStreams(AVFormatContext* muxer, AVStream* video, const SourceInfo& source, const std::string& path,
                   const std::string& encoderTag);
    ~CarriedStreams();
    CarriedStreams(const CarriedStreams&) = delete;
    CarriedStreams& operator=(const CarriedStreams&) = delete;

    int64_t Later(AVRational timeBase) const { return LaterBy(source_, timeBase); }

    // A packet of carried stream `index` (the source's audioStreams, then
    // subtitleStreams), with the input stream's times.
    void Write(AVPacket* packet, size_t index);

    // A packet of any of the output's streams, in that stream's time base,
    // interleaved into the file.
    void WritePacket(AVPacket* packet);

    // Flushes the audio the encoders still hold.
    void Finish();

    const std::vector<std::string>& Warnings() const { return warnings_; }
    const std::vector<std::string>& Notes() const { return notes_; }

private:
    void AddAudioStreams();
    void AddSubtitleStreams();
    void CarryTagsAndChapters(AVStream* video, const std::string& encoderTag);
    void WriteSubtitle(AVPacket* packet, size_t index);
    void CopyCarried(AVPacket* packet, const AVStream* in, AVStream* out);

    AVFormatContext* muxer_;
    SourceInfo source_;
    std::string path_;
    bool matroska_ = false;  // Matroska or WebM
    std::vector<AVStream*> audioOut_;  // null where the container holds no sound
    std::vector<std::unique_ptr<AudioEncoder>> audioEncoders_;  // per audio stream; null where it is copied
    std::vector<AVStream*> subtitleOut_;                        // by subtitle index; null where left out
    std::vector<std::unique_ptr<SubtitleConverter>> subtitleConverters_;  // null where copied
    std::vector<std::unique_ptr<CueLength>> cueLengths_;                   // for copied picture cues
    std::vector<std::string> warnings_;
    std::vector<std::string> notes_;
};

}  // namespace halvory::media
