// The effect panel, built from the module's own registration records (the
// description the WebAssembly host exports): groups that fold, sliders with
// number fields, colour swatches, checkboxes and popups, in the effect's
// order. Rows read and show values in the preset form the command reads.

const hex = (n) => n.toString(16).padStart(2, "0");
function colorToHex(text) {
  if (/^#[0-9a-f]{6}$/i.test(text)) return text.toLowerCase();
  const [r, g, b] = String(text).split(",").map((part) => Number(part.trim()));
  return `#${hex(r)}${hex(g)}${hex(b)}`;
}

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (key === "class") node.className = value;
    else if (key === "text") node.textContent = value;
    else node.setAttribute(key, value);
  }
  node.append(...children);
  return node;
}

// A slider and its number field, with the control's unit beside it; the
// number field takes any value the control accepts (the slider only its
// slider range). A drag reports each step as "drag" and its end as "settled",
// so one drag is one step to undo.
function numberRow(control, onChange) {
  const step = control.type === "int" ? 1 : 1 / 10 ** (control.precision ?? 1);
  const range = element("input", { type: "range", min: control.sliderMin, max: control.sliderMax, step,
    "aria-label": control.name });
  const field = element("input", { type: "number", min: control.min, max: control.max, step: "any",
    "aria-label": control.name });
  // Read out after the name: "Target Size, spin button, 60, px".
  const unit = element("span", { class: "unit", id: `unit-${control.index}`, text: control.unit ?? "" });
  if (control.unit) field.setAttribute("aria-describedby", unit.id);
  range.addEventListener("input", () => {
    field.value = range.value;
    onChange(Number(range.value), "drag");
  });
  range.addEventListener("change", () => onChange(Number(range.value), "settled"));
  field.addEventListener("change", () => onChange(field.value.trim() === "" ? field.value : Number(field.value)));
  return {
    inputs: [range, element("span", { class: "number" }, field, unit)],
    show(value) {
      range.value = value;
      field.value = value;
    },
  };
}

function colorRow(control, onChange) {
  const swatch = element("input", { type: "color", "aria-label": control.name });
  const text = element("span", { class: "value-text" });
  swatch.addEventListener("input", () => onChange(swatch.value));
  return {
    inputs: [swatch, text],
    show(value) {
      swatch.value = colorToHex(value);
      text.textContent = swatch.value.toUpperCase();
    },
  };
}

function checkboxRow(control, onChange) {
  // Named by the control: every checkbox's own label is "Enabled".
  const box = element("input", { type: "checkbox", "aria-label": control.name });
  const label = element("label", { class: "check" }, box, control.label || "");
  box.addEventListener("change", () => onChange(box.checked ? "on" : "off"));
  return {
    inputs: [label],
    show(value) {
      box.checked = value === "on" || value === true || value === 1 || value === "1";
    },
  };
}

function popupRow(control, onChange) {
  const select = element("select", { "aria-label": control.name });
  control.choices.forEach((choice) => select.append(element("option", { value: choice, text: choice })));
  select.addEventListener("change", () => onChange(select.value));
  return {
    inputs: [select],
    show(value) {
      select.value = typeof value === "number" ? control.choices[value - 1] : value;
    },
  };
}

const ROWS = { float: numberRow, int: numberRow, color: colorRow, checkbox: checkboxRow, popup: popupRow };

// Builds the panel into `container`; onChange(name, value, gesture) for every
// edit, onReset(name) for a row's reset button. Returns show(look, defaults)
// to show a whole set of values.
export function buildPanel(container, description, onChange, onReset) {
  container.replaceChildren();
  const rows = new Map();
  let parent = container;
  for (const control of description.controls) {
    if (control.type === "group") {
      const group = element("details", { class: "group", open: "" }, element("summary", { text: control.name }));
      container.append(group);
      parent = group;
      continue;
    }
    if (control.type === "groupEnd") {
      parent = container;
      continue;
    }
    const make = ROWS[control.type];
    if (!make) continue;
    const widget = make(control, (value, gesture) => onChange(control.name, value, gesture));
    const name = element("span", { class: "name", text: control.name });
    const reset = element("button", { class: "reset-one", type: "button", "aria-label": `Reset ${control.name}`,
      title: `${control.name} back to its default, ${control.text ?? ""}`.replace(/, $/, ""), text: "↺" });
    reset.addEventListener("click", () => onReset(control.name));
    const row = element("div", { class: "row", "data-control": control.name }, name, ...widget.inputs, reset);
    let title = control.help ? `${control.name}: ${control.help}` : `${control.name}: ${control.typeName}`;
    if (control.min !== undefined) title += `, ${control.min} to ${control.max}`;
    if (!control.changesPicture) {
      row.classList.add("inert");
      title += ". Registered for compatibility; it does not change the picture";
    }
    row.title = title;
    parent.append(row);
    rows.set(control.name, { row, widget, reset });
  }
  return function show(look, defaults) {
    for (const [name, { row, widget, reset }] of rows) {
      widget.show(look[name]);
      const changed = JSON.stringify(look[name]) !== JSON.stringify(defaults[name]);
      row.classList.toggle("changed", changed);
      reset.disabled = !changed;
    }
  };
}
