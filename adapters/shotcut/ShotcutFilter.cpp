/*
 * Generates the two QML texts that describe the filter to Shotcut and lay out its panel.
 * ShownControls fixes the list of controls, and a control's place n in it ties everything
 * together: the item ids, the JavaScript arrays and the calls to stored() and shown() all use that
 * number. The filter holds sliders and choices on [0, 1] while the panel works in the controls'
 * own units, so values are converted on the way in and out. MetaQml and UiQml both build on this
 * list, which keeps the slider names in the two texts in step.
 */
#include "adapters/shotcut/ShotcutFilter.h"

#include <cstdio>
#include <string>
#include <vector>

#include "adapters/frei0r/Parameters.h"
#include "effect/ControlTable.h"

namespace halvory::shotcut {
namespace {

// MLT names a frei0r module's service after the module's file with this prefix, so the second half
// must follow the file name.
constexpr const char* kService = "frei0r.halvory";

// A text as a QML string literal.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        // Both characters would otherwise end or alter the literal: don't becomes 'don\'t'. Line
        // breaks are not escaped, so the texts must be single lines.
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// Seventeen significant digits bring a double back exactly, at the price of forms such as
// 0.10000000000000001. The longest finite result has 24 characters, which fits the buffer. The
// decimal point follows the C numeric locale, so that must stay one that writes a dot.
std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// The controls Shotcut shows, in the module's order, each with the group it sits in.
struct Shown {
    // Points at the row ExposedControl returned by reference, so that row must outlive the list.
    const ControlRow* row;
    const char* group;
    int index;  // its place in the list: names the QML items
};

std::vector<Shown> ShownControls() {
    std::vector<Shown> shown;
    for (int i = 0; i < frei0r::ExposedCount(); ++i) {
        const ControlRow& row = frei0r::ExposedControl(i);
        const char* group = "";
        // The last group start with a lower index wins, which relies on the table being in index
        // order. With groups starting at 3 and 9, control 12 belongs to the one at 9. Group ends
        // play no part, and a control before the first group gets an empty name.
        for (const ControlRow& r : kRegisteredControls) {
            if (r.type == PF_Param_GROUP_START && r.index < row.index) group = r.name;
        }
        shown.push_back(Shown{&row, group, i});
    }
    return shown;
}

// Decides which controls can be keyframed: the metadata, the keyframe lists and enableControls()
// all select by it, so they must keep using the same test.
bool IsSlider(const ControlRow& row) { return row.type == PF_Param_FLOAT_SLIDER || row.type == PF_Param_SLIDER; }

// The stored default: the module's own value of the control's default.
std::string StoredDefault(const ControlRow& row) {
    if (row.type == PF_Param_COLOR) {
        char text[16];
        // Seven characters and the terminator: red 255, green 128, blue 0 gives '#ff8000'.
        std::snprintf(text, sizeof text, "#%02x%02x%02x", row.defColor.red, row.defColor.green, row.defColor.blue);
        return Quoted(text);
    }
    // A default of 50 on 0 to 200 is stored as 0.25. An empty range gives 0 instead of dividing by
    // zero, the same rule as stored() in the generated QML.
    return Number(row.max > row.min ? (row.def - row.min) / (row.max - row.min) : 0);
}

// Emits three items which, after the label UiQml writes, fill one row of the four-column grid. The
// other item builders end with an empty Item where this one has its keyframes button; without it
// the next label would slide up into the row.
std::string SliderItems(const Shown& s) {
    const ControlRow& row = *s.row;
    const std::string n = std::to_string(s.index);
    const std::string param = "params[" + n + "]";
    const bool whole = row.type == PF_Param_SLIDER;
    std::string qml;
    qml += "        Shotcut.SliderSpinner {\n";
    qml += "            id: control" + n + "\n";
    qml += "            minimumValue: " + Number(row.min) + "\n";
    qml += "            maximumValue: " + Number(row.max) + "\n";
    qml += std::string("            stepSize: ") + (whole ? "1" : "0.1") + "\n";
    qml += std::string("            decimals: ") + (whole ? "0" : "1") + "\n";
    // An empty unit gets no suffix; the pointer itself must not be null.
    if (*row.unit) qml += "            suffix: " + Quoted(std::string(" ") + row.unit) + "\n";
    qml += "            onValueChanged: updateFilter(" + param + ", stored(" + n + ", value), keyframes" + n +
           ", getPosition())\n";
    qml += "        }\n";
    qml += "        Shotcut.UndoButton {\n";
    // Assigning the value fires onValueChanged, which stores it, so no separate filter.set is
    // needed.
    qml += "            onClicked: control" + n + ".value = shown(" + n + ", defaults[" + n + "])\n";
    qml += "        }\n";
    qml += "        Shotcut.KeyframesButton {\n";
    qml += "            id: keyframes" + n + "\n";
    qml += "            onToggled: {\n";
    qml += "                enableControls(true);\n";
    qml += "                toggleKeyframes(checked, " + param + ", stored(" + n + ", control" + n + ".value));\n";
    qml += "            }\n";
    qml += "        }\n";
    return qml;
}

std::string ChoiceItems(const Shown& s) {
    const ControlRow& row = *s.row;
    const std::string n = std::to_string(s.index);
    std::string model;
    // The combo box knows only positions, so the choices must be listed in order of their values,
    // starting at 1.
    for (const PopupChoice& choice : row.popup.choices) model += (model.empty() ? "" : ", ") + Quoted(choice.text);
    std::string qml;
    qml += "        Shotcut.ComboBox {\n";
    qml += "            id: control" + n + "\n";
    qml += "            implicitWidth: 180\n";
    qml += "            model: [" + model + "]\n";
    // currentIndex counts from 0 and choices from 1. With five choices on the range 1 to 5,
    // picking the third gives index 2, value 3 and a stored 0.5.
    qml += "            onActivated: filter.set(params[" + n + "], stored(" + n + ", currentIndex + 1))\n";
    qml += "        }\n";
    qml += "        Shotcut.UndoButton {\n";
    qml += "            onClicked: {\n";
    qml += "                control" + n + ".currentIndex = shown(" + n + ", defaults[" + n + "]) - 1;\n";
    // onActivated answers only to the user, so resetting currentIndex in code stores nothing and
    // the default has to be set explicitly.
    qml += "                filter.set(params[" + n + "], defaults[" + n + "]);\n";
    qml += "            }\n";
    qml += "        }\n";
    qml += "        Item { width: 1 }\n";
    return qml;
}

std::string CheckItems(const Shown& s) {
    const ControlRow& row = *s.row;
    const std::string n = std::to_string(s.index);
    std::string qml;
    qml += "        CheckBox {\n";
    qml += "            id: control" + n + "\n";
    qml += "            text: " + Quoted(row.label ? row.label : "") + "\n";
    // Stored directly as 1 or 0 without going through stored(); reading it back takes anything
    // from 0.5 up as checked.
    qml += "            onClicked: filter.set(params[" + n + "], checked ? 1 : 0)\n";
    qml += "        }\n";
    qml += "        Shotcut.UndoButton {\n";
    qml += "            onClicked: {\n";
    qml += "                control" + n + ".checked = defaults[" + n + "] >= 0.5;\n";
    qml += "                filter.set(params[" + n + "], defaults[" + n + "]);\n";
    qml += "            }\n";
    qml += "        }\n";
    qml += "        Item { width: 1 }\n";
    return qml;
}

std::string ColourItems(const Shown& s) {
    const std::string n = std::to_string(s.index);
    std::string qml;
    qml += "        Shotcut.ColorPicker {\n";
    qml += "            id: control" + n + "\n";
    // The handler also fires when setControls() assigns the value, and blockUpdate keeps that from
    // being written back to the filter.
    qml += "            onValueChanged: if (!blockUpdate) filter.set(params[" + n + "], value)\n";
    qml += "        }\n";
    qml += "        Shotcut.UndoButton {\n";
    qml += "            onClicked: control" + n + ".value = defaults[" + n + "]\n";
    qml += "        }\n";
    qml += "        Item { width: 1 }\n";
    return qml;
}

// The statement that shows the stored value in control n.
std::string ShowValue(const Shown& s) {
    const ControlRow& row = *s.row;
    const std::string n = std::to_string(s.index);
    const std::string get = "filter.getDouble(params[" + n + "], position)";
    // These statements run inside the generated setControls(), which declares the `position` and
    // `noSimpleKeyframes` they use. A slider's keyframes button is checked only when the parameter
    // has keyframes and neither animate-in nor animate-out is active.
    switch (row.type) {
        case PF_Param_FLOAT_SLIDER:
        case PF_Param_SLIDER:
            return "        control" + n + ".value = shown(" + n + ", " + get + ");\n" + "        keyframes" + n +
                   ".checked = noSimpleKeyframes && filter.keyframeCount(params[" + n + "]) > 0;\n";
        case PF_Param_POPUP:
            return "        control" + n + ".currentIndex = shown(" + n + ", " + get + ") - 1;\n";
        case PF_Param_CHECKBOX:
            return "        control" + n + ".checked = " + get + " >= 0.5;\n";
        // A colour is stored as text, so it is read with get() and shown without conversion.
        default:
            return "        control" + n + ".value = filter.get(params[" + n + "]);\n";
    }
}

// With `sliders` false each shown control yields an entry, so place n means control n. With it
// true the others are skipped, and places count sliders only.
std::string JoinedList(const std::vector<Shown>& shown, bool sliders, std::string (*item)(const Shown&)) {
    std::string out;
    for (const Shown& s : shown) {
        if (sliders && !IsSlider(*s.row)) continue;
        out += (out.empty() ? "" : ", ") + item(s);
    }
    return "[" + out + "]";
}

std::string NameOf(const Shown& s) { return Quoted(s.row->name); }
std::string MinOf(const Shown& s) { return Number(s.row->min); }
std::string MaxOf(const Shown& s) { return Number(s.row->max); }
// Colours and checkboxes get an entry too, since leaving one out would shift the later controls'
// places.
std::string WholeOf(const Shown& s) { return s.row->type == PF_Param_FLOAT_SLIDER ? "false" : "true"; }
std::string DefaultOf(const Shown& s) { return StoredDefault(*s.row); }

const char* kHeader =
    "// Halvory in Shotcut. Generated from the effect's control table by the build;\n"
    "// edit the table, not this file.\n";

}  // namespace

std::string MetaQml() {
    std::string qml = kHeader;
    qml += "import QtQuick 2.0\nimport org.shotcut.qml 1.0\n\n";
    qml += "Metadata {\n";
    qml += "    type: Metadata.Filter\n";
    qml += "    objectName: " + Quoted(kFilterId) + "\n";
    qml += "    name: " + Quoted(kEffectName) + "\n";
    qml += "    keywords: " + Quoted(std::string(kEffectSummary) + " tracking track colour color halvory") + "\n";
    qml += "    mlt_service: " + Quoted(kService) + "\n";
    qml += "    qml: 'ui.qml'\n";
    qml += "    keyframes {\n";
    qml += "        allowAnimateIn: true\n";
    qml += "        allowAnimateOut: true\n";
    std::string simple;
    std::string parameters;
    // Both lists come from one pass, so they name the same sliders in the same order.
    for (const Shown& s : ShownControls()) {
        if (!IsSlider(*s.row)) continue;
        simple += (simple.empty() ? "" : ", ") + Quoted(s.row->name);
        // Shotcut's keyframes panel draws the stored value, on [0, 1].
        parameters += std::string(parameters.empty() ? "" : ",\n") + "            Parameter {\n" +
                      "                name: " + Quoted(s.row->name) + "\n" +
                      "                property: " + Quoted(s.row->name) + "\n" +
                      "                isCurve: true\n                minimum: 0\n                maximum: 1\n" +
                      "            }";
    }
    qml += "        simpleProperties: [" + simple + "]\n";
    qml += "        parameters: [\n" + parameters + "\n        ]\n";
    qml += "    }\n}\n";
    return qml;
}

std::string UiQml() {
    const std::vector<Shown> shown = ShownControls();
    std::string qml = kHeader;
    qml += "import QtQuick 2.12\nimport QtQuick.Controls 2.12\nimport QtQuick.Layouts 1.12\n"
           "import Shotcut.Controls 1.0 as Shotcut\n\n";
    qml += "Shotcut.KeyframableFilter {\n";
    qml += "    id: root\n";
    qml += "    // Control n: its MLT property (the frei0r parameter), its range in the\n";
    qml += "    // panel's units, whether it counts whole steps, its stored default.\n";
    // These five arrays run parallel and are indexed by n; filtering one of them would pair a
    // control with another's range or default.
    qml += "    readonly property var params: " + JoinedList(shown, false, NameOf) + "\n";
    qml += "    readonly property var minimums: " + JoinedList(shown, false, MinOf) + "\n";
    qml += "    readonly property var maximums: " + JoinedList(shown, false, MaxOf) + "\n";
    qml += "    readonly property var wholes: " + JoinedList(shown, false, WholeOf) + "\n";
    qml += "    readonly property var defaults: " + JoinedList(shown, false, DefaultOf) + "\n";
    // These four lists hold sliders only and must stay parallel to each other, not to the arrays
    // above.
    qml += "    keyframableParameters: " + JoinedList(shown, true, NameOf) + "\n";
    qml += "    startValues: " + JoinedList(shown, true, DefaultOf) + "\n";
    qml += "    middleValues: " + JoinedList(shown, true, DefaultOf) + "\n";
    qml += "    endValues: " + JoinedList(shown, true, DefaultOf) + "\n";
    qml += "    width: 420\n";
    qml += "    height: layout.implicitHeight + 16\n\n";
    qml += "    // The module's value on [0, 1] of a value in the panel's units, and back.\n";
    // On 0 to 200, stored() turns 50 into 0.25 and shown() turns 0.25 back into 50. shown() also
    // clamps to [0, 1] and rounds, to whole steps or to three decimals, which clears the residue
    // of the division.
    qml += "    function stored(n, value) {\n";
    qml += "        return maximums[n] > minimums[n] ? (value - minimums[n]) / (maximums[n] - minimums[n]) : 0;\n";
    qml += "    }\n";
    qml += "    function shown(n, value) {\n";
    qml += "        var v = minimums[n] + Math.min(Math.max(value, 0), 1) * (maximums[n] - minimums[n]);\n";
    qml += "        return wholes[n] ? Math.round(v) : Math.round(v * 1000) / 1000;\n";
    qml += "    }\n";
    qml += "    function setControls() {\n";
    qml += "        var position = getPosition();\n";
    qml += "        var noSimpleKeyframes = filter.animateIn <= 0 && filter.animateOut <= 0;\n";
    // Set around the assignments below so that showing a value does not count as an edit; it must
    // be cleared again or later edits would be ignored.
    qml += "        blockUpdate = true;\n";
    for (const Shown& s : shown) qml += ShowValue(s);
    qml += "        blockUpdate = false;\n";
    qml += "        enableControls(isSimpleKeyframesActive());\n";
    qml += "    }\n";
    std::string sliders;
    for (const Shown& s : shown) {
        if (IsSlider(*s.row)) sliders += "        control" + std::to_string(s.index) + ".enabled = enabled;\n";
    }
    qml += "    function enableControls(enabled) {\n" + sliders + "    }\n";
    qml += "    function updateSimpleKeyframes() {\n";
    // The controls are refreshed first because the updateFilter calls below take their values from
    // them.
    qml += "        setControls();\n";
    for (const Shown& s : shown) {
        if (!IsSlider(*s.row)) continue;
        const std::string n = std::to_string(s.index);
        qml += "        updateFilter(params[" + n + "], stored(" + n + ", control" + n + ".value), keyframes" + n +
               ", null);\n";
    }
    qml += "    }\n\n";
    qml += "    Component.onCompleted: {\n";
    // A new filter gets its defaults before savePreset, so the preset holds them, and before
    // setControls, which reads them back from the filter.
    qml += "        if (filter.isNew) {\n";
    qml += "            for (var n = 0; n < params.length; ++n) filter.set(params[n], defaults[n]);\n";
    qml += "            filter.savePreset(preset.parameters);\n";
    qml += "        }\n";
    qml += "        setControls();\n";
    qml += "    }\n\n";
    qml += "    GridLayout {\n";
    qml += "        id: layout\n";
    qml += "        anchors.fill: parent\n";
    qml += "        anchors.margins: 8\n";
    // Each row must fill exactly four cells: a label with three items, a label with an item
    // spanning three, or a heading spanning all four.
    qml += "        columns: 4\n\n";
    qml += "        Label {\n            text: qsTr('Preset')\n";
    qml += "            Layout.alignment: Qt.AlignRight\n        }\n";
    qml += "        Shotcut.Preset {\n";
    qml += "            id: preset\n";
    qml += "            parameters: params\n";
    qml += "            Layout.columnSpan: 3\n";
    qml += "            onBeforePresetLoaded: resetSimpleKeyframes()\n";
    qml += "            onPresetSelected: {\n                setControls();\n";
    qml += "                initializeSimpleKeyframes();\n            }\n";
    qml += "        }\n";
    const char* group = "";
    for (const Shown& s : shown) {
        // A heading is written only when the group changes, comparing the text and not the
        // pointer. Controls ahead of the first group have an empty name, equal to the starting
        // value, and so get none.
        if (std::string(group) != s.group) {
            group = s.group;
            qml += "        Label {\n            text: " + Quoted(group) +
                   "\n            font.bold: true\n            Layout.columnSpan: 4\n        }\n";
        }
        qml += "        Label {\n            text: " + Quoted(s.row->name) +
               "\n            Layout.alignment: Qt.AlignRight\n            Shotcut.HoverTip {\n                text: " +
               Quoted(s.row->help) + "\n            }\n        }\n";
        switch (s.row->type) {
            case PF_Param_FLOAT_SLIDER:
            case PF_Param_SLIDER: qml += SliderItems(s); break;
            case PF_Param_POPUP: qml += ChoiceItems(s); break;
            case PF_Param_CHECKBOX: qml += CheckItems(s); break;
            // A type not listed above is laid out as a colour, while StoredDefault writes colour
            // text only for PF_Param_COLOR; a new control type needs a case in both, and in
            // ShowValue.
            default: qml += ColourItems(s); break;
        }
    }
    qml += "        Item {\n            Layout.fillHeight: true\n        }\n";
    qml += "    }\n\n";
    qml += "    Connections {\n";
    qml += "        function onChanged() { setControls(); }\n";
    qml += "        function onInChanged() { updateSimpleKeyframes(); }\n";
    qml += "        function onOutChanged() { updateSimpleKeyframes(); }\n";
    qml += "        function onAnimateInChanged() { updateSimpleKeyframes(); }\n";
    qml += "        function onAnimateOutChanged() { updateSimpleKeyframes(); }\n";
    qml += "        target: filter\n";
    qml += "    }\n";
    qml += "    Connections {\n";
    // Keyframed values differ along the clip, so the controls are read again whenever the playhead
    // moves.
    qml += "        function onPositionChanged() { setControls(); }\n";
    qml += "        target: producer\n";
    qml += "    }\n";
    qml += "}\n";
    return qml;
}

}  // namespace halvory::shotcut
