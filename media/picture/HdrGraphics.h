// Where SDR graphics sit in an HDR picture: the effect draws in 8-bit
// BT.709 R'G'B' as on an SDR display, and its white lands on the reference
// white of HDR production (203 cd/m2 in PQ, which is 75 % of the HLG
// signal), as a graphics department places titles and logos.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <array>
#include <cstdint>
#include <optional>

namespace halvory::media {

// Non-linear R'G'B' of the HDR output, full range, 0 to 1.
struct HdrSignal {
    float r, g, b;
};

// Light of SDR graphics white, in cd/m2.
constexpr double kGraphicsWhite = 203.0;

bool IsHdrTransfer(AVColorTransferCharacteristic transfer);

class HdrGraphics {
public:
    // The placement for an output of this transfer (PQ or HLG) and these
    // primaries; nullopt for any other transfer.
    static std::optional<HdrGraphics> For(AVColorTransferCharacteristic transfer, AVColorPrimaries primaries);

    // The HDR signal of an SDR graphics colour: shown on a BT.1886 display,
    // scaled so its white is the reference white, carried into the
    // output's primaries, encoded by the output's transfer.
    HdrSignal Place(uint8_t r, uint8_t g, uint8_t b) const;

private:
    bool hlg_ = false;
    std::array<double, 9> fromBt709_{};  // linear light, BT.709 primaries to the output's
};

}  // namespace halvory::media
