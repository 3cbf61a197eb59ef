// Kdenlive's panel for the frei0r module: what a user picks must be what the
// module reads, after Kdenlive has written it with six significant digits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "adapters/frei0r/Parameters.h"
#include "adapters/kdenlive/PanelDescription.h"

namespace halvory::fixtures {
namespace {

using kdenlive::PanelControl;
using kdenlive::Widget;

// The control value the module sets from a project's text.
PF_ParamDef ModuleReads(int frei0rIndex, const std::string& text) {
    PF_ParamDef def{};
    const double v = std::strtod(text.c_str(), nullptr);
    frei0r::SetFromFrei0r(frei0r::ExposedControl(frei0rIndex), &v, def);
    return def;
}

std::string SixDigits(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// Every value a slider can show, at its number of decimals, lands on itself.
TEST(PanelDescriptionTest, EverySliderStepReachesTheModuleExactly) {
    const std::vector<PanelControl> panel = kdenlive::DescribePanel();
    ASSERT_EQ(static_cast<int>(panel.size()), frei0r::ExposedCount());
    int sliders = 0;
    for (int i = 0; i < static_cast<int>(panel.size()); ++i) {
        const PanelControl& c = panel[i];
        if (c.widget != Widget::kSlider) continue;
        ++sliders;
        const double step = std::pow(10.0, -c.decimals);
        const long steps = std::lround((c.max - c.min) / step);
        for (long k = 0; k <= steps; ++k) {
            const double shown = c.min + k * step;
            const PF_ParamDef got = ModuleReads(i, SixDigits(shown / c.factor));
            const double value = c.decimals == 0 ? got.u.sd.value : got.u.fs_d.value;
            ASSERT_NEAR(value, shown, 1e-9) << c.property << " shown as " << shown;
        }
    }
    EXPECT_GT(sliders, 0);
}

// Lists: each choice's value is the module's own for that choice, the
// texts are the registered choices or whole values, and the default is one
// of them.
TEST(PanelDescriptionTest, ListsHoldTheModulesValuesAndADefaultAmongThem) {
    const std::vector<PanelControl> panel = kdenlive::DescribePanel();
    for (int i = 0; i < static_cast<int>(panel.size()); ++i) {
        const PanelControl& c = panel[i];
        if (c.widget != Widget::kList) continue;
        const ControlRow& row = frei0r::ExposedControl(i);
        ASSERT_EQ(c.choiceValues.size(), c.choiceTexts.size()) << c.property;
        EXPECT_NE(std::find(c.choiceValues.begin(), c.choiceValues.end(), c.stored), c.choiceValues.end())
            << c.property << " default " << c.stored;
        for (size_t k = 0; k < c.choiceValues.size(); ++k) {
            const PF_ParamDef got = ModuleReads(i, c.choiceValues[k]);
            switch (row.type) {
                case PF_Param_POPUP:
                    EXPECT_EQ(got.u.pd.value, static_cast<int32_t>(k) + 1) << c.property << " " << c.choiceTexts[k];
                    break;
                case PF_Param_SLIDER:
                    EXPECT_EQ(std::to_string(got.u.sd.value), c.choiceTexts[k]) << c.property;
                    break;
                default:
                    EXPECT_EQ(std::to_string(static_cast<int>(got.u.fs_d.value)), c.choiceTexts[k]) << c.property;
                    EXPECT_EQ(got.u.fs_d.value, std::floor(got.u.fs_d.value)) << c.property;
            }
        }
    }
}

}  // namespace
}  // namespace halvory::fixtures
