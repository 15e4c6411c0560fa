// The page's icons, drawn here as inline SVG on a 24 x 24 grid with the
// current text colour, so they follow the light and dark looks.

const SVG = "http://www.w3.org/2000/svg";

type Shape = [tag: "path" | "circle" | "rect" | "line", attributes: Record<string, string | number>];

const ICONS = {
  // A magnifier over a split page: the menu's search entry.
  "zoom-split": [
    ["circle", { cx: 10, cy: 10, r: 6.5 }],
    ["line", { x1: 15, y1: 15, x2: 21, y2: 21 }],
    ["path", { d: "M10 6.5v7M6.5 10h7" }],
  ],
  alert: [
    ["path", { d: "M12 3.2 22 20.5H2z", "stroke-linejoin": "round" }],
    ["line", { x1: 12, y1: 9.5, x2: 12, y2: 14.2 }],
    ["circle", { cx: 12, cy: 17.3, r: 0.6, fill: "currentColor" }],
  ],
  gear: [
    ["circle", { cx: 12, cy: 12, r: 3.2 }],
    [
      "path",
      {
        d:
          "M12 2.5l1.6 2.4 2.8-.7.7 2.8 2.4 1.6-1.2 2.4 1.2 2.4-2.4 1.6-.7 2.8-2.8-.7L12 21.5l-1.6-2.4-2.8.7-.7-2.8" +
          "-2.4-1.6L5.7 12 4.5 9.6l2.4-1.6.7-2.8 2.8.7z",
        "stroke-linejoin": "round",
      },
    ],
  ],
  copy: [
    ["rect", { x: 8.5, y: 8.5, width: 12, height: 12, rx: 2 }],
    ["path", { d: "M15.5 5.5v-1a2 2 0 0 0-2-2h-9a2 2 0 0 0-2 2v9a2 2 0 0 0 2 2h1" }],
  ],
  external: [
    ["path", { d: "M14 3.5h6.5V10M20.5 3.5 11 13" }],
    ["path", { d: "M18 14v5a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 4 19V7.5A1.5 1.5 0 0 1 5.5 6H10" }],
  ],
  check: [["path", { d: "M4.5 12.5l5 5 10-11" }]],
  close: [["path", { d: "M6 6l12 12M18 6 6 18" }]],
  // The product family's mark: a bucket with a search ring.
  logo: [
    ["path", { d: "M4 6.5h16l-1.8 13a1.5 1.5 0 0 1-1.5 1.3H7.3a1.5 1.5 0 0 1-1.5-1.3z", "stroke-linejoin": "round" }],
    ["path", { d: "M4 6.5c0-1.7 3.6-3 8-3s8 1.3 8 3" }],
    ["circle", { cx: 11.5, cy: 12.5, r: 2.6 }],
    ["line", { x1: 13.4, y1: 14.4, x2: 15.5, y2: 16.5 }],
  ],
} satisfies Record<string, Shape[]>;

export type IconName = keyof typeof ICONS;

export function icon(name: IconName, className = "icon"): SVGSVGElement {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("class", className);
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("focusable", "false");
  svg.setAttribute("fill", "none");
  svg.setAttribute("stroke", "currentColor");
  svg.setAttribute("stroke-width", "1.8");
  svg.setAttribute("stroke-linecap", "round");
  for (const [tag, attributes] of ICONS[name] as Shape[]) {
    const shape = document.createElementNS(SVG, tag);
    for (const [key, value] of Object.entries(attributes)) shape.setAttribute(key, String(value));
    svg.appendChild(shape);
  }
  return svg;
}
