// SDR graphics in HDR: display-referred, as ITU-R BT.2408 places them. The
// primaries come from libavutil's table of them; the two transfer functions
// are the published formulas of SMPTE ST 2084 and ARIB STD-B67. The media
// tests hold the result against zscale's (zimg) own conversion.
#include "media/picture/HdrGraphics.h"

extern "C" {
#include <libavutil/csp.h>
}

#include <algorithm>
#include <cmath>

namespace halvory::media {
namespace {

using Matrix = std::array<double, 9>;

Matrix Multiply(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 3; ++k) m[r * 3 + c] += a[r * 3 + k] * b[k * 3 + c];
        }
    }
    return m;
}

Matrix Inverse(const Matrix& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    return {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
            (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
            (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
}

// Linear RGB to CIE XYZ for a set of primaries and white point.
Matrix RgbToXyz(const AVColorPrimariesDesc& desc) {
    const auto column = [](const AVCIExy& xy) {
        const double x = av_q2d(xy.x), y = av_q2d(xy.y);
        return std::array<double, 3>{x / y, 1.0, (1.0 - x - y) / y};
    };
    const auto red = column(desc.prim.r), green = column(desc.prim.g), blue = column(desc.prim.b);
    const auto white = column(desc.wp);
    const Matrix primaries{red[0], green[0], blue[0], red[1], green[1], blue[1], red[2], green[2], blue[2]};
    const Matrix inverse = Inverse(primaries);
    Matrix m = primaries;
    for (int c = 0; c < 3; ++c) {
        const double scale = inverse[c * 3] * white[0] + inverse[c * 3 + 1] * white[1] + inverse[c * 3 + 2] * white[2];
        for (int r = 0; r < 3; ++r) m[r * 3 + c] *= scale;
    }
    return m;
}

// SMPTE ST 2084 inverse EOTF: light relative to 10000 cd/m2 to signal.
double PqSignal(double light) {
    constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
    constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
    const double p = std::pow(std::max(light, 0.0), m1);
    return std::pow((c1 + c2 * p) / (1 + c3 * p), m2);
}

// ARIB STD-B67 OETF: scene light, 0 to 1, to signal.
double HlgSignal(double scene) {
    constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
    scene = std::max(scene, 0.0);
    return scene <= 1.0 / 12 ? std::sqrt(3 * scene) : a * std::log(12 * scene - b) + c;
}

// HLG's nominal display: peak 1000 cd/m2, where its system gamma is 1.2.
constexpr double kHlgPeak = 1000.0;
constexpr double kHlgGamma = 1.2;

}  // namespace

bool IsHdrTransfer(AVColorTransferCharacteristic transfer) {
    return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
}

std::optional<HdrGraphics> HdrGraphics::For(AVColorTransferCharacteristic transfer, AVColorPrimaries primaries) {
    if (!IsHdrTransfer(transfer)) return std::nullopt;
    const AVColorPrimariesDesc* out = av_csp_primaries_desc_from_id(primaries);
    if (out == nullptr) out = av_csp_primaries_desc_from_id(AVCOL_PRI_BT2020);  // HDR's own when untagged
    const AVColorPrimariesDesc* sdr = av_csp_primaries_desc_from_id(AVCOL_PRI_BT709);
    HdrGraphics graphics;
    graphics.hlg_ = transfer == AVCOL_TRC_ARIB_STD_B67;
    const Matrix outToXyz = RgbToXyz(*out);
    graphics.fromBt709_ = Multiply(Inverse(outToXyz), RgbToXyz(*sdr));
    return graphics;
}

HdrSignal HdrGraphics::Place(uint8_t r, uint8_t g, uint8_t b) const {
    // BT.1886 with a black of zero: a pure 2.4 power.
    const double sdr[3] = {std::pow(r / 255.0, 2.4), std::pow(g / 255.0, 2.4), std::pow(b / 255.0, 2.4)};
    double light[3];
    for (int c = 0; c < 3; ++c) {
        light[c] = fromBt709_[c * 3] * sdr[0] + fromBt709_[c * 3 + 1] * sdr[1] + fromBt709_[c * 3 + 2] * sdr[2];
        light[c] = std::max(light[c], 0.0);
    }
    double signal[3];
    if (!hlg_) {
        for (int c = 0; c < 3; ++c) signal[c] = PqSignal(light[c] * kGraphicsWhite / 10000.0);
    } else {
        // Display light back to scene light through HLG's system gamma,
        // channel by channel as zimg does: the SDR view reads HLG back the
        // same way, so a drawn colour views as itself.
        for (int c = 0; c < 3; ++c) {
            signal[c] = HlgSignal(std::pow(light[c] * kGraphicsWhite / kHlgPeak, 1 / kHlgGamma));
        }
    }
    return {static_cast<float>(signal[0]), static_cast<float>(signal[1]), static_cast<float>(signal[2])};
}

}  // namespace halvory::media
