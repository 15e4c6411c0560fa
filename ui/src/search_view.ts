// The search view: credentials warning, indexing with its confirmation,
// "Last Indexed:", and the search-as-you-type table of hits.
import type { Backend, BackendEvent } from "./bridge";
import { consoleLink, s3Uri } from "./console_link";
import { confirmIndexingDialog, credentialsDialog } from "./dialogs";
import { h } from "./dom";
import { icon } from "./icons";
import { indexedDateText } from "./indexed_date";
import { createOutcomeLine } from "./outcome";
import {
  type FileRow,
  type IndexProgress,
  type Parsed,
  parseProfiles,
  parseProgress,
  parseRows,
  parseStatus,
} from "./payload";

// How long a key press waits before the box's text is read: by then the box
// holds the key's effect.
const KEY_WAIT_MS = 50;
const INDEX_WAIT_MS = 50;
// Keys that never send a search: Enter and the arrows act on the results,
// Escape clears them (a search would refill the table at once).
const SILENT_KEYS = new Set(["Enter", "ArrowDown", "ArrowUp", "Escape"]);

export interface SearchView {
  element: HTMLElement;
  // Subscribes to the backend's events and asks for the profiles.
  start(): Promise<void>;
  // Shown when the page cannot reach any backend.
  showNotice(text: string): void;
}

function logFailure(parsed: Parsed<unknown>) {
  if (!parsed.ok) console.error(parsed.error, parsed.detail);
}

function copyText(text: string): Promise<void> {
  if (navigator.clipboard?.writeText) {
    return navigator.clipboard.writeText(text).catch(() => copyThroughSelection(text));
  }
  return copyThroughSelection(text);
}

// For engines that keep the asynchronous clipboard closed.
function copyThroughSelection(text: string): Promise<void> {
  const area = h("textarea", { class: "copy-buffer", attrs: { readonly: true, "aria-hidden": "true" } });
  area.value = text;
  document.body.appendChild(area);
  area.select();
  const copied = document.execCommand("copy");
  area.remove();
  return copied ? Promise.resolve() : Promise.reject(new Error("copy refused"));
}

// A table cell that shows a long text clamped, with the whole of it on hover.
// <bdi> keeps right-to-left names from reordering the rest of the row.
const clampedText = (text: string) => h("div", { class: "cell-text", attrs: { title: text } }, h("bdi", {}, text));

export function createSearchView(backend: Backend | null): SearchView {
  // Page state.
  let indexedDate = "--";
  let indexInProgress = false;
  // Which run the page shows while `indexInProgress`: its own ("own": it waits
  // for the reply of its index_data), one it learned of from "index::status"
  // ("other": started before this page loaded; its end comes as that event),
  // or none known yet ("checking": its own index_data failed and it asked
  // whether a run goes).
  let watching: "own" | "other" | "checking" | null = null;
  let profiles: unknown[] = [];
  let rows: FileRow[] = [];
  let highlighted = -1;
  let progress: IndexProgress | null = null;

  const outcome = createOutcomeLine();
  const confirmDialog = confirmIndexingDialog(startIndexing);
  const noCredentialsDialog = credentialsDialog();

  const warning = h(
    "span",
    { class: "credentials-warning", attrs: { id: "credentials-warning" } },
    h(
      "button",
      {
        class: "icon-button alert-button",
        attrs: { type: "button", title: "How to add AWS credentials", "aria-label": "How to add AWS credentials" },
        on: { click: () => noCredentialsDialog.open() },
      },
      icon("alert"),
    ),
    "\u00a0",
    h("u", {}, "AWS Credentials file not found!"),
  );
  const indexButton = h(
    "button",
    {
      class: "btn btn-primary btn-block",
      attrs: { type: "button", id: "index-button" },
      // One run at a time: while one goes the button is disabled anyway.
      on: { click: () => indexInProgress || confirmDialog.open() },
    },
    "Index S3 filenames",
  );
  const indexedValue = h("span", { class: "row-label indexed-date", attrs: { id: "indexed-date" } });
  const inProgress = h("span", { class: "row-label in-progress", attrs: { id: "in-progress" } }, "Indexing in Progress...");
  const progressBar = h("progress", { attrs: { id: "index-progress-bar" } });
  const progressCounts = h("span", { class: "progress-counts" });
  const progressBucket = h("span", { class: "progress-bucket" });
  const progressArea = h(
    "div",
    { class: "index-progress", attrs: { id: "index-progress", role: "status" } },
    progressBar,
    h("div", { class: "progress-text" }, progressCounts, progressBucket),
  );
  const searchBox = h("input", {
    class: "form-control search-box",
    attrs: { id: "search-box", type: "text", placeholder: "Type to search", autocomplete: "off", spellcheck: "false" },
    on: { keydown: onKey },
  });
  const notice = h("p", { class: "notice", attrs: { id: "notice", role: "status" } });
  const tableBody = h("tbody", { attrs: { id: "results" } });
  const table = h(
    "table",
    { class: "results-table" },
    h(
      "thead",
      {},
      h(
        "tr",
        {},
        h("th", { class: "col-check" }),
        h("th", { class: "col-name" }, "Name"),
        h("th", { class: "col-bucket" }, "Bucket"),
        h("th", { class: "col-action" }, "Action"),
      ),
    ),
    tableBody,
  );

  const element = h(
    "div",
    { class: "search-view" },
    h(
      "section",
      { class: "card" },
      h("header", { class: "card-header" }, h("h4", { class: "card-title" }, "AWS Quarvix (Search for S3 files)"), warning),
      h(
        "div",
        { class: "action-row" },
        h("div", { class: "action-button" }, indexButton),
        // The progress sits on the labels' line, which never wraps (a long
        // date gives way instead), and its bar under the row, out of the
        // flow: the search box does not move when a run starts or ends,
        // under a pointer about to click it.
        h(
          "div",
          { class: "action-labels" },
          h(
            "div",
            { class: "status-line" },
            h("span", { class: "row-label" }, "Last Indexed:"),
            indexedValue,
            inProgress,
            progressArea,
          ),
          outcome.element,
          outcome.sources,
        ),
      ),
      h("div", { class: "card-body" }, searchBox, notice, h("div", { class: "table-frame" }, table)),
    ),
    confirmDialog.element,
    noCredentialsDialog.element,
  );

  function renderStatus() {
    warning.hidden = profiles.length > 0;
    indexedValue.textContent = indexedDate;
    indexedValue.title = indexedDate === "--" ? "" : indexedDate;
    inProgress.hidden = !indexInProgress;
    indexButton.disabled = indexInProgress;
    indexButton.textContent = indexInProgress ? "Indexing..." : "Index S3 filenames";
    // Without progress events the row looks exactly as before.
    progressArea.hidden = !(indexInProgress && progress);
    if (progress) {
      const { buckets_done, buckets_total, objects, bucket } = progress;
      if (buckets_total > 0) {
        progressBar.max = buckets_total;
        progressBar.value = Math.min(buckets_done, buckets_total);
      } else {
        progressBar.removeAttribute("value");  // indeterminate
      }
      progressCounts.textContent =
        `${buckets_done.toLocaleString("en-US")} of ${buckets_total.toLocaleString("en-US")} buckets, ` +
        `${objects.toLocaleString("en-US")} objects` +
        (progress.objects_per_s ? `, ${progress.objects_per_s.toLocaleString("en-US")} objects/s` : "");
      const source = progress.inventory_date ? ` from inventory of ${progress.inventory_date}` : "";
      progressBucket.replaceChildren(
        ...(bucket ? [h("bdi", {}, bucket)] : []),
        ...(bucket && source ? [h("span", { class: "progress-source" }, source)] : []),
      );
      progressBucket.title = bucket + source;
    }
  }

  function renderRows() {
    tableBody.replaceChildren(
      ...rows.map((row, index) => {
        const link = consoleLink(row.bucket, row.name);
        const uri = s3Uri(row.bucket, row.name);
        const copyLabel = h("span", {}, "Copy S3 URI");
        const copy = h(
          "button",
          { class: "btn-link copy-uri", attrs: { type: "button", title: uri } },
          icon("copy"),
          copyLabel,
        );
        copy.addEventListener("click", () => {
          copyText(uri).then(
            () => flash(copy, copyLabel, "Copied"),
            (error) => {
              console.error("Copy failed", error);
              flash(copy, copyLabel, "Copy failed");
            },
          );
        });
        return h(
          "tr",
          { class: index === highlighted ? "highlighted" : "", attrs: { "aria-selected": index === highlighted ? "true" : undefined } },
          h("td", { class: "col-check" }, h("input", { attrs: { type: "checkbox", "aria-label": "Select row" } })),
          h("td", { class: "col-name" }, clampedText(row.name)),
          h("td", { class: "col-bucket" }, clampedText(row.bucket)),
          h(
            "td",
            { class: "col-action" },
            h(
              "a",
              { class: "console-link", attrs: { href: link, target: "_blank", rel: "noopener noreferrer", title: link } },
              icon("external"),
              "Open in AWS Console",
            ),
            copy,
          ),
        );
      }),
    );
  }

  function flash(button: HTMLButtonElement, label: HTMLElement, text: string) {
    label.textContent = text;
    button.classList.add("flashed");
    setTimeout(() => {
      label.textContent = "Copy S3 URI";
      button.classList.remove("flashed");
    }, 1500);
  }

  function setRows(next: FileRow[]) {
    rows = next;
    highlighted = -1;
    renderRows();
  }

  function moveHighlight(step: number) {
    if (rows.length === 0) return;
    highlighted = highlighted < 0 ? (step > 0 ? 0 : rows.length - 1) : Math.max(0, Math.min(rows.length - 1, highlighted + step));
    tableBody.querySelectorAll("tr").forEach((tr, index) => {
      tr.classList.toggle("highlighted", index === highlighted);
      if (index === highlighted) {
        tr.setAttribute("aria-selected", "true");
        tr.scrollIntoView({ block: "nearest" });
      } else {
        tr.removeAttribute("aria-selected");
      }
    });
  }

  function onKey(event: KeyboardEvent) {
    if (event.isComposing) return;
    const key = event.key;
    if (key === "ArrowDown" || key === "ArrowUp") {
      if (rows.length) event.preventDefault();  // keep the caret where it is
      moveHighlight(key === "ArrowDown" ? 1 : -1);
    } else if (key === "Enter" && highlighted >= 0) {
      event.preventDefault();
      // A click inside the key's handler counts as the user's own, so the
      // link opens like a clicked one: in the user's browser.
      tableBody.querySelectorAll<HTMLAnchorElement>("a.console-link")[highlighted]?.click();
    } else if (key === "Escape") {
      event.preventDefault();
      searchBox.value = "";
      setRows([]);
    }
    setTimeout(() => {
      if (SILENT_KEYS.has(key) || !backend) return;
      backend.invoke("search", { query: searchBox.value }).catch((error) => console.error(error));
    }, KEY_WAIT_MS);
  }

  function watch(next: typeof watching) {
    watching = next;
    indexInProgress = next !== null;
    if (!indexInProgress) progress = null;
  }

  function startIndexing() {
    if (indexInProgress) return;
    outcome.begin(indexedDate);
    watch("own");
    progress = null;
    renderStatus();
    setTimeout(() => {
      if (!backend) return;
      backend.invoke("index_data").then(
        () => runEnded(),
        (error) => {
          // Refused (a run goes that this page did not know of) or failed: the
          // backend says whether a run goes, so the page never stays in a
          // run that is not there.
          console.error(error);
          watch("checking");
          backend.invoke("indexing_status").catch((statusError) => {
            console.error(statusError);
            if (watching === "checking") watch(null);
            renderStatus();
          });
        },
      );
    }, INDEX_WAIT_MS);
  }

  // A run the page showed has ended: its own (the reply) or another page's
  // ("index::status"). The table then follows the box: the search is what the
  // box holds, the empty query only when it is empty.
  function runEnded() {
    if (!indexInProgress) return;
    watch(null);
    indexedDate = outcome.lastIndexed(indexedDateText(new Date()), indexedDate);
    renderStatus();
    backend?.invoke("search", { query: searchBox.value }).catch((error) => console.error(error));
  }

  function onStatus(event: BackendEvent) {
    const parsed = parseStatus(event.payload);
    logFailure(parsed);
    if (!parsed.ok) return;
    const status = parsed.value;
    if (status.running) {
      // The page's own run needs no news; any other is shown as it goes.
      if (watching === "own") return;
      if (watching !== "other") {
        outcome.begin(indexedDate);
        watch("other");
      }
      if (status.progress) progress = status.progress;
    } else if (watching === "other") {
      return runEnded();
    } else if (watching === "checking") {
      watch(null);  // nothing ran: "Last Indexed:" stays
    } else {
      return;  // the page's own run ends with its reply
    }
    renderStatus();
  }

  function onSearchComplete(event: BackendEvent) {
    console.log("Received event: " + event.event);
    console.log("Payload: " + JSON.stringify(event.payload));
    const parsed = parseRows(event.payload);
    logFailure(parsed);
    if (parsed.ok && parsed.dropped > 0) {
      console.error("Failed to parse payload", `${parsed.dropped} entries without a name and bucket text were left out`);
    }
    setRows(parsed.ok ? parsed.value : []);
  }

  function onSearchError(event: BackendEvent) {
    console.log("Received event: " + event.event);
    setRows([]);
  }

  function onProfiles(event: BackendEvent) {
    console.log("Received event: " + event.event);
    const parsed = parseProfiles(event.payload);
    logFailure(parsed);
    if (!parsed.ok) return;
    console.log(parsed.value);
    profiles = parsed.value;
    renderStatus();
  }

  function onProgress(event: BackendEvent) {
    const parsed = parseProgress(event.payload);
    logFailure(parsed);
    // Late reports of a finished run are not shown.
    if (!parsed.ok || !indexInProgress) return;
    progress = parsed.value;
    renderStatus();
  }

  function showNotice(text: string) {
    notice.textContent = text;
  }

  async function start() {
    renderStatus();
    renderRows();
    if (!backend) return;
    // Requested one after another, without waiting for each confirmation.
    const subscriptions = [
      backend.listen("search::complete", onSearchComplete),
      backend.listen("search::error", onSearchError),
      backend.listen("config::s3profiles", onProfiles),
      backend.listen("index::progress", onProgress),
      backend.listen("index::status", onStatus),
      backend.listen("index::outcome", (event) => {
        outcome.show(event.payload);
        indexedDate = outcome.lastIndexed(indexedDate, indexedDate);
        renderStatus();
      }),
      // A build of the program without search says so through this event.
      backend.listen("backend::unavailable", (event) => {
        const message = (event.payload as { message?: unknown } | null)?.message;
        if (typeof message === "string") showNotice(message);
      }),
    ];
    console.log("Initialized message bus.");
    backend.invoke("populate_profiles").catch((error) => console.error(error));
    // A run may be going already (the page was reloaded during one).
    backend.invoke("indexing_status").catch((error) => console.error(error));
    await Promise.all(subscriptions);
  }

  return { element, start, showNotice };
}
