/*
 * Labels the parts of a split render and puts them in order for joining. A label is written as a
 * line of text and parsed back strictly, so text in any other form counts as no label. For a join,
 * the source is fingerprinted, the parts' headers and labels are read, and the order is worked out
 * on indexes before the headers are moved into the result. That order is accepted only if the
 * parts agree with each other and cover the clip from frame 0 to its end without gap or overlap.
 */
#include "cli/SplitParts.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <string_view>
#include <utility>

#include "cli/Fingerprint.h"
#include "core/HostError.h"

namespace halvory::cli {
namespace {

std::string MissingText(int64_t first, int64_t last) {
    return media::FramesText(first, last) + (first == last ? " is missing" : " are missing");
}

}  // namespace

// Gives a line such as "0-99 of 300 stream 0 ab12 track cd34 controls ef56". ParsePartTag expects
// these very separators in this order, so both must change together.
std::string PartTagText(const PartLabel& label) {
    return std::to_string(label.first) + "-" + std::to_string(label.last) + " of " + std::to_string(label.clipFrames) +
           " stream " + std::to_string(label.stream) + " " + label.fingerprint + " track " + label.track +
           " controls " + label.controls;
}

std::optional<PartLabel> ParsePartTag(const std::string& text) {
    // Read word by word with from_chars: a number out of range is a foreign tag, never undefined.
    std::string_view rest = text;
    // Takes a number and the separator after it off the front of the text: from "0-99 of 300" with
    // "-" it reads 0 and leaves "99 of 300". Comparing with the number printed again rejects "007"
    // and "-0", which from_chars would accept.
    const auto number = [&](int64_t& value, std::string_view after) {
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        // Only as PartTagText writes numbers: no sign, no leading zeros.
        if (error != std::errc() || value < 0 ||
            rest.substr(0, static_cast<size_t>(end - rest.data())) != std::to_string(value) ||
            std::string_view(end, static_cast<size_t>(rest.data() + rest.size() - end)).substr(0, after.size()) != after) {
            return false;
        }
        rest.remove_prefix(static_cast<size_t>(end - rest.data()) + after.size());
        return true;
    };
    const auto hex = [&](std::string& value, std::string_view after, size_t size) {
        // No space means the word runs to the end, which is valid only for the last field, whose
        // separator is empty. That case is tested first because substr at npos would throw.
        const size_t end = rest.find(' ');
        const std::string_view word = rest.substr(0, end);
        if (word.empty() || word.size() > size || word.find_first_not_of("0123456789abcdef") != std::string_view::npos ||
            (end == std::string_view::npos ? !after.empty() : rest.substr(end, after.size()) != after)) {
            return false;
        }
        value = word;
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + after.size());
        return true;
    };
    PartLabel label;
    int64_t stream = 0;
    // The fields must be read in this order, as each call eats its piece of the text. Text left at
    // the end is refused, even a single space. Frames count from 0, so a clip of 300 frames can
    // end at 299 at most. The stream limit makes the cast below lossless.
    if (!number(label.first, "-") || !number(label.last, " of ") || !number(label.clipFrames, " stream ") ||
        !number(stream, " ") || !hex(label.fingerprint, " track ", 64) || !hex(label.track, " controls ", 16) ||
        !hex(label.controls, "", 16) || !rest.empty() || label.last < label.first ||
        label.clipFrames <= label.last || stream > INT32_MAX) {
        return std::nullopt;
    }
    label.stream = static_cast<int>(stream);
    return label;
}

// Labels and paths must run in parallel, as one index serves both. The result lists those indexes
// in order of first frame and leaves the inputs untouched.
std::vector<size_t> JoinOrder(const std::vector<PartLabel>& labels, const std::vector<std::string>& paths,
                              const std::string& fingerprint) {
    if (labels.empty()) ThrowUsage("no parts given to join");
    std::vector<size_t> order(labels.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    // Stable, so of two parts with the same first frame the one given later is the one reported as
    // overlapping.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return labels[a].first < labels[b].first; });
    const PartLabel& head = labels[order.front()];
    const std::string& headPath = paths[order.front()];
    // The first frame not yet covered: after parts 0-99 and 100-199 it is 200.
    int64_t next = 0;
    for (const size_t k : order) {
        const PartLabel& label = labels[k];
        const std::string& path = paths[k];
        // The label may hold just the beginning of the source's fingerprint: "ab12" fits
        // "ab12cd34". An empty one would fit any source, so it is refused outright.
        if (label.fingerprint.empty() || fingerprint.compare(0, label.fingerprint.size(), label.fingerprint) != 0) {
            ThrowFailure(path + " is a part of another clip, not of this source");
        }
        if (label.clipFrames != head.clipFrames) {
            ThrowFailure(path + " is a part of a clip of " + std::to_string(label.clipFrames) + " frames, and " +
                         headPath + " of one of " + std::to_string(head.clipFrames));
        }
        if (label.track != head.track) {
            ThrowFailure(path + " was rendered from another track file than " + headPath +
                         ": render every part from one halvory track");
        }
        if (label.controls != head.controls) {
            ThrowFailure(path + " was rendered with other controls than " + headPath +
                         " (ones that change the picture): render every part with the same --set and --preset");
        }
        if (label.stream != head.stream) {
            ThrowFailure(path + " is of video stream " + std::to_string(label.stream) + ", and " + headPath +
                         " of stream " + std::to_string(head.stream));
        }
        // With 100 expected and a part starting at 150, frames 100 to 149 are reported. For the
        // first part this also catches a missing start of the clip.
        if (label.first > next) {
            ThrowFailure(MissingText(next, label.first - 1) + ": no part holds them (the next part is " + path + ")");
        }
        // The same part given twice ends here too: its first frame lies below the one expected
        // next.
        if (label.first < next) {
            ThrowFailure(path + " (" + media::FramesText(label.first, label.last) + ") overlaps the part before it");
        }
        next = label.last + 1;
    }
    // The loop finds gaps in front of a part, so a missing tail has to be checked separately.
    if (next < head.clipFrames) {
        ThrowFailure(MissingText(next, head.clipFrames - 1) + ": no part holds them (the last part is " +
                     paths[order.back()] + ")");
    }
    return order;
}

std::vector<media::JoinPart> PartsInJoinOrder(const std::string& source, const std::vector<std::string>& paths,
                                              const std::function<void()>& beforePart) {
    const std::string fingerprint = IdentifyInput(source).fingerprint;
    std::vector<PartLabel> labels;
    std::vector<media::PartHeader> headers;
    labels.reserve(paths.size());
    // Reserved in full, so adding headers does not move the first one, which later reads are given
    // a pointer to.
    headers.reserve(paths.size());
    for (const std::string& path : paths) {
        beforePart();
        media::PartHeader header =
            media::ReadPartHeader(path, kPartTag, headers.empty() ? nullptr : &headers.front());
        // A file with no tag and one whose tag does not parse get the same message.
        const std::optional<PartLabel> label = header.label ? ParsePartTag(*header.label) : std::nullopt;
        if (!label) ThrowFailure(path + " is not a part of a split render (made by halvory render --frames)");
        labels.push_back(*label);
        headers.push_back(std::move(header));
    }
    std::vector<media::JoinPart> parts;
    parts.reserve(paths.size());
    // The order holds each index once, so each header is moved out a single time. An empty list of
    // paths fails inside JoinOrder.
    for (const size_t k : JoinOrder(labels, paths, fingerprint)) {
        const PartLabel& label = labels[k];
        parts.push_back(media::JoinPart{std::move(headers[k]), label.first, label.last, label.clipFrames, label.stream});
    }
    return parts;
}

}  // namespace halvory::cli
