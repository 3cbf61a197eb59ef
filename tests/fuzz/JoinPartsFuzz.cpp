// Fuzzes what the join reads of its parts before muxing: the parts' tags
// (one a line) and the order and coverage checks on them. Only a failure may
// come out; a tag that parses writes back to the same text, and parts the
// checks accept cover the clip once, in order, from one track file and one
// set of controls.
#include <string>
#include <vector>

#include "core/HostError.h"
#include "cli/SplitParts.h"

using namespace halvory;
using namespace halvory::cli;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    std::vector<PartLabel> labels;
    std::vector<std::string> paths;
    size_t start = 0;
    while (start <= text.size() && labels.size() < 64) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string tag = text.substr(start, end - start);
        if (const std::optional<PartLabel> label = ParsePartTag(tag)) {
            if (PartTagText(*label) != tag) __builtin_trap();
            labels.push_back(*label);
            paths.push_back("part-" + std::to_string(paths.size()) + ".mkv");
        }
        start = end + 1;
    }
    // The source's fingerprint: the first label's, or one that fits none.
    const std::string fingerprint = labels.empty() ? "0" : labels.front().fingerprint + "00";
    std::vector<size_t> order;
    try {
        order = JoinOrder(labels, paths, fingerprint);
    } catch (const HostError&) {
        return 0;
    }
    if (order.size() != labels.size()) __builtin_trap();
    int64_t next = 0;
    for (const size_t k : order) {
        const PartLabel& label = labels[k];
        if (label.first != next || label.track != labels[order.front()].track ||
            label.controls != labels[order.front()].controls) {
            __builtin_trap();
        }
        next = label.last + 1;
    }
    if (next != labels[order.front()].clipFrames) __builtin_trap();
    return 0;
}
