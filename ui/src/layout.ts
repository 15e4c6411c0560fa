// The frame around the views: sidebar with the menu, main panel with the
// footer, the floating settings panel, and routing by the address fragment.
import { CONSOLE_ADDRESS } from "./console_link";
import { h } from "./dom";
import { icon } from "./icons";

export const SIDEBAR_COLOURS = ["red", "primary", "blue", "green"] as const;
export type SidebarColour = (typeof SIDEBAR_COLOURS)[number];
export type Look = "light" | "dark";

export interface Route {
  path: string;  // "tables" for "#/tables"
  title: string;
  iconClass: string;
  view: HTMLElement;
}

const EXTERNAL = { target: "_blank", rel: "noopener noreferrer" };

function settingsPanel(setColour: (colour: SidebarColour) => void, setLook: (look: Look) => void): HTMLElement {
  const swatches = SIDEBAR_COLOURS.map((colour) =>
    h("button", {
      class: `swatch swatch-${colour}${colour === "red" ? " active" : ""}`,
      attrs: { type: "button", "data-colour": colour, title: colour, "aria-label": `Sidebar ${colour}` },
    }),
  );
  for (const swatch of swatches) {
    swatch.addEventListener("click", () => {
      for (const other of swatches) other.classList.toggle("active", other === swatch);
      setColour(swatch.dataset.colour as SidebarColour);
    });
  }
  const lookBadge = (look: Look) =>
    h("button", {
      class: `badge look-badge look-${look}`,
      attrs: { type: "button", "data-look": look, "aria-label": `${look === "light" ? "Light" : "Dark"} mode` },
      on: { click: () => setLook(look) },
    });
  const menu = h(
    "div",
    { class: "settings-menu", attrs: { id: "settings-menu" } },
    h("h6", { class: "settings-heading" }, "Sidebar Background"),
    h("div", { class: "swatches" }, ...swatches),
    h(
      "div",
      { class: "look-switch" },
      h("span", { class: "look-label" }, "LIGHT MODE"),
      lookBadge("light"),
      lookBadge("dark"),
      h("span", { class: "look-label" }, "DARK MODE"),
    ),
  );
  menu.hidden = true;
  const toggle = h(
    "button",
    {
      class: "settings-toggle",
      attrs: { type: "button", id: "settings-toggle", "aria-label": "Settings", "aria-expanded": "false", "aria-controls": "settings-menu" },
    },
    icon("gear"),
  );
  const panel = h("div", { class: "settings-panel" }, toggle, menu);
  const show = (open: boolean) => {
    menu.hidden = !open;
    toggle.setAttribute("aria-expanded", String(open));
  };
  toggle.addEventListener("click", () => show(menu.hidden));
  document.addEventListener("click", (event) => {
    if (!panel.contains(event.target as Node)) show(false);
  });
  return panel;
}

export function mountLayout(root: HTMLElement, routes: Route[]): void {
  const sidebar = h("aside", { class: "sidebar", attrs: { "data-colour": "red" } });
  const menuLinks = new Map<string, HTMLAnchorElement>();
  const menu = h(
    "ul",
    { class: "nav" },
    ...routes.map((route) => {
      const link = h(
        "a",
        { attrs: { href: `#/${route.path}`, title: route.title } },
        h("i", { class: route.iconClass }, icon("zoom-split")),
        h("p", {}, route.title),
      );
      menuLinks.set(route.path, link);
      return h("li", {}, link);
    }),
  );
  sidebar.append(
    h(
      "div",
      { class: "logo" },
      h("span", { class: "logo-mark" }, icon("logo")),
      h("span", { class: "logo-text" }, "ZANTRO S3 TOOLS"),
    ),
    h("nav", {}, menu),
  );

  const content = h("main", { class: "content" });
  const footer = h(
    "footer",
    { class: "footer" },
    h(
      "ul",
      { class: "footer-links" },
      h("li", {}, h("a", { attrs: { href: "#/tables" } }, "Quarvix")),
      h("li", {}, h("a", { attrs: { href: `${CONSOLE_ADDRESS}/s3/home`, ...EXTERNAL } }, "AWS S3 Console")),
      h(
        "li",
        {},
        h(
          "a",
          { attrs: { href: "https://docs.aws.amazon.com/cli/latest/userguide/cli-configure-files.html", ...EXTERNAL } },
          "AWS credentials help",
        ),
      ),
    ),
    h("div", { class: "copyright" }, `© ${new Date().getFullYear()} Zantro, makers of Quarvix`),
  );
  const panel = settingsPanel(
    (colour) => (sidebar.dataset.colour = colour),
    (look) => (document.documentElement.dataset.look = look),
  );
  document.documentElement.dataset.look = "light";
  root.replaceChildren(h("div", { class: "wrapper" }, sidebar, h("div", { class: "main-panel" }, content, footer), panel));

  // The empty route, and any route the page does not have, lead to the first one.
  const show = () => {
    const path = location.hash.replace(/^#\/?/, "");
    const route = routes.find((candidate) => candidate.path === path) ?? routes[0];
    if (path !== route.path) history.replaceState(null, "", `#/${route.path}`);
    for (const [name, link] of menuLinks) link.parentElement!.classList.toggle("active", name === route.path);
    if (content.firstChild !== route.view) content.replaceChildren(route.view);
  };
  window.addEventListener("hashchange", show);
  show();
}
