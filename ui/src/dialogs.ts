// The two dialogs of the search view, as native modal <dialog> elements:
// Escape, the close button and a click beside the dialog all dismiss it.
import { type Child, h } from "./dom";

export interface Dialog {
  element: HTMLDialogElement;
  open(): void;
  close(): void;
}

function modal(id: string, title: string, items: Child[][], footer: HTMLButtonElement): Dialog {
  const close = () => element.open && element.close();
  const titleId = `${id}-title`;
  const element = h(
    "dialog",
    { class: "modal", attrs: { id, "aria-labelledby": titleId } },
    h(
      "div",
      { class: "modal-content" },
      h(
        "header",
        { class: "modal-header" },
        h("h5", { class: "modal-title", attrs: { id: titleId } }, title),
        h("button", { class: "modal-close", attrs: { type: "button", "aria-label": "Close" }, on: { click: close } }, "×"),
      ),
      h("div", { class: "modal-body" }, h("ul", {}, ...items.map((children) => h("li", {}, ...children)))),
      h("footer", { class: "modal-footer" }, footer),
    ),
  );
  // A click on the backdrop lands on the dialog element itself.
  element.addEventListener("click", (event) => {
    if (event.target === element) close();
  });
  return {
    element,
    open: () => {
      if (!element.open) element.showModal();
    },
    close,
  };
}

const credentialsFileItem = (): Child[] => [
  "Ensure the AWS Credentials file is available. (",
  h("i", { class: "path" }, "~/.aws/credentials"),
  " or ",
  h("i", { class: "path" }, "%USERPROFILE%\\.aws\\credentials"),
  ")",
];

// "Start Indexing" is the only way to start indexing; any other way out of
// the dialog starts nothing.
export function confirmIndexingDialog(onStart: () => void): Dialog {
  const start = h("button", { class: "btn btn-primary", attrs: { type: "button" } }, "Start Indexing");
  const dialog = modal(
    "confirm-indexing",
    "Confirm S3 Indexing",
    [
      credentialsFileItem(),
      ["Indexing time depends on the data stored in S3. Note that it might take some time for this operation to complete."],
    ],
    start,
  );
  start.addEventListener("click", () => {
    dialog.close();
    onStart();
  });
  return dialog;
}

export function credentialsDialog(): Dialog {
  const ok = h("button", { class: "btn btn-primary", attrs: { type: "button" } }, "OK");
  const dialog = modal("no-credentials", "No AWS Credentials found.", [credentialsFileItem()], ok);
  ok.addEventListener("click", () => dialog.close());
  return dialog;
}
