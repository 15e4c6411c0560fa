// Body of an async function run in the program's page by the window test.
// Returns {checks: {name: true|false}, details: {name: value}}.
const q = window.__QUARVIX__;
const checks = {};
const details = {};
const check = (name, ok, detail) => { checks[name] = ok; details[name] = detail; };
const rejection = async (promise) => {
  try { await promise; return "resolved"; } catch (error) { return String(error && error.message || error); }
};
const nextEvent = async (name) => {
  let resolve;
  const arrived = new Promise((r) => { resolve = r; });
  const unlisten = await q.listen(name, (event) => { unlisten(); resolve(event); });
  return arrived;
};
const within = (promise, ms) =>
  Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new Error("timed out")), ms))]);

const waitFor = (condition, ms) => within(new Promise((resolve) => {
  const poll = () => condition() ? resolve(true) : setTimeout(poll, 20);
  poll();
}), ms).catch(() => false);

// The search page routes its empty fragment to "#/tables".
check("page from the embedded files", location.origin + location.pathname === "quarvix://app/index.html" &&
      document.title === "Quarvix", location.href);
check("bridge injected", typeof q === "object" && typeof q.invoke === "function", typeof q);

// The page's script ran, its style sheet applied, and its title is drawn on
// top where the layout put it (not hidden, not zero-sized, not covered).
const TITLE = "AWS Quarvix (Search for S3 files)";
const titleElement = () => Array.from(document.querySelectorAll("h1, h2, h3, h4, h5"))
    .find((element) => element.textContent === TITLE);
await waitFor(() => titleElement(), 10000);
const title = titleElement();
const titleBox = title ? title.getBoundingClientRect() : null;
const titleOnTop = title && titleBox.width > 0 && titleBox.height > 0 &&
      title.contains(document.elementFromPoint(titleBox.left + titleBox.width / 2, titleBox.top + titleBox.height / 2));
check("page renders its title", !!titleOnTop && window.innerWidth === 1280,
      titleBox && { box: [titleBox.left, titleBox.top, titleBox.width, titleBox.height], width: window.innerWidth });
const card = document.querySelector(".card");
check("page style sheet applied", !!card && getComputedStyle(card).borderTopLeftRadius !== "0px",
      card && getComputedStyle(card).borderTopLeftRadius);

// The page's own populate_profiles at start reached it as an event: with
// profiles, the credentials warning goes away.
const warning = () => document.getElementById("credentials-warning");
const warningGone = await waitFor(() => warning() && warning().hidden, 10000);
check("page shows no credentials warning with profiles", warningGone, warning() && warning().textContent);

const profiles = nextEvent("config::s3profiles");
const reply = await q.invoke("populate_profiles");
const event = await within(profiles, 10000);
check("populate_profiles replies null", reply === null, reply);
check("config::s3profiles payload", event.event === "config::s3profiles" &&
      JSON.stringify(event.payload) === JSON.stringify({ message: '[{"name":"default"},{"name":"work"}]' }), event);

const unknown = await rejection(q.invoke("no_such_command", {}));
check("unknown command rejected", unknown === "command no_such_command not found", unknown);
const noQuery = await rejection(q.invoke("search", {}));
check("search without query rejected", noQuery.includes("`query`") && noQuery.includes("`search`"), noQuery);
const wrongType = await rejection(q.invoke("search", { query: 7 }));
check("search with a number rejected", wrongType.includes("`query`"), wrongType);

// An empty index: no hits. A pattern that is no regular expression: an error.
const complete = nextEvent("search::complete");
await q.invoke("search", { query: "report" });
const completeEvent = await within(complete, 10000);
check("search on an empty index", completeEvent.payload.message === "[]", completeEvent);
const searchError = nextEvent("search::error");
await q.invoke("search", { query: "(" });
const errorEvent = await within(searchError, 10000);
check("a bad pattern reports search::error", errorEvent.payload.message === "Failed to execute query.", errorEvent);

// Indexing a profile whose bucket list fails (no credentials, and no S3 is
// reachable from the test): the reply comes, with the outcome saying why
// before it, and no progress (nothing was indexed or deleted).
const progress = [];
const statuses = [];
const outcomes = [];
const unlistenProgress = await q.listen("index::progress", (e) => progress.push(e.payload.message));
const unlistenStatus = await q.listen("index::status", (e) => statuses.push(e.payload.message));
const unlistenOutcome = await q.listen("index::outcome", (e) => outcomes.push(JSON.parse(e.payload.message)));
const indexing = await within(q.invoke("index_data"), 60000).catch((error) => String(error));
await new Promise((r) => setTimeout(r, 200));
await unlistenProgress();
await unlistenOutcome();
check("index_data replies when indexing ends", indexing === null, indexing);
check("index_data reports its end",
      progress.length === 0 && outcomes.length === 1 && outcomes[0].finished_at === null &&
        outcomes[0].list_error.startsWith("no credentials for profile"), { progress, outcomes });
// Every page hears the end of a run, also one that did not start it.
check("the end of a run reaches the page as index::status",
      statuses.join() === '{"running":false,"progress":null}', statuses);
const status = nextEvent("index::status");
const statusReply = await q.invoke("indexing_status");
const statusEvent = await within(status, 10000);
await unlistenStatus();
check("indexing_status answers with index::status", statusReply === null &&
      statusEvent.payload.message === '{"running":false,"progress":null}', statusEvent);

const background = nextEvent("probe::background");
await q.invoke("probe_emit_from_thread");
const backgroundEvent = await within(background, 10000);
check("event from a background thread", backgroundEvent.payload.message === "from a background thread",
      backgroundEvent);

// An unsubscribed event does not reach the handler.
let late = 0;
const unlisten = await q.listen("probe::background", () => { late += 1; });
await unlisten();
await q.invoke("probe_emit_from_thread");
await new Promise((r) => setTimeout(r, 300));
check("unlisten stops delivery", late === 0, late);

// A long command leaves the main loop free and keeps the commands' order.
const started = performance.now();
const order = [];
const slow = q.invoke("probe_sleep").then((reply) => order.push(reply));
const queued = q.invoke("populate_profiles").then(() => order.push("queued"));
const unlistenQuick = await q.listen("probe::quick", () => {});  // answered by the main loop
const listenMs = performance.now() - started;
await Promise.all([slow, queued]);
await unlistenQuick();
check("main loop free during a long command", listenMs < 1000, listenMs);
check("commands keep their order", order.join() === "slept,queued", order);

// Without the bridge's token a message is refused; so is a message whose
// fields have the wrong JSON type, and the program lives on.
const post = (message) => rejection(window.webkit.messageHandlers.quarvix.postMessage(message));
const tokenless = await post({ kind: "invoke", command: "populate_profiles", args: {} });
check("message without the token refused", tokenless.startsWith("refused"), tokenless);
for (const [name, token] of [["number", 7], ["null", null], ["object", { token: "x" }], ["array", ["x"]]]) {
  const refused = await post({ token, kind: "invoke", command: "populate_profiles", args: {} });
  check(`message with a ${name} token refused`, refused.startsWith("refused"), refused);
}
const numberArgs = await rejection(q.invoke("search", 7));
check("invoke with number arguments refused", numberArgs === "invoke arguments must be a JSON object", numberArgs);
const nullArgs = await rejection(q.invoke("search", null));
check("invoke with null arguments refused", nullArgs === "invoke arguments must be a JSON object", nullArgs);
const stillThere = await q.invoke("populate_profiles");
check("bridge works after refusals", stillThere === null, stillThere);

await q.emit("event-name", "hello");
const badName = await rejection(q.listen("bad name", () => {}));
check("bad event name refused", badName.includes("Event name must include only"), badName);

const index = await fetch("/index.html");
check("html content type", index.headers.get("content-type") === "text/html; charset=utf-8",
      index.headers.get("content-type"));
const csp = index.headers.get("content-security-policy") || "";
check("content security policy", csp.includes("default-src 'self'") && csp.includes("connect-src 'self'"), csp);
const sheet = document.querySelector('link[rel="stylesheet"]');
const css = await fetch(sheet ? sheet.href : "/missing.css");
check("css content type", css.status === 200 && css.headers.get("content-type") === "text/css; charset=utf-8",
      css.headers.get("content-type"));
const fallback = await fetch("/tables");
const fallbackText = await fallback.text();
check("unknown path falls back to index.html", fallback.status === 200 && fallbackText.startsWith("<!doctype html>"),
      fallback.status);
// The protections, each tried against the test's own loopback server, which
// the test sees reached or not (window_test.sh fills in its port).
const server = "http://127.0.0.1:@PORT@";
const atHome = () => location.origin + location.pathname === "quarvix://app/index.html";
const outside = await rejection(fetch(`${server}/csp-fetch`));
check("connections to other origins blocked", outside !== "resolved", outside);
const image = await new Promise((resolve) => {
  const img = new Image();
  img.onload = () => resolve("loaded");
  img.onerror = () => resolve("blocked");
  img.src = `${server}/csp-image.png`;
});
check("images from other origins blocked", image === "blocked", image);

// Navigation never leaves the program's origin: the attempt is seen by the
// shell (its refusal notice) and the server is never asked (window_test.sh).
location.href = `${server}/navigate`;
await new Promise((r) => setTimeout(r, 700));
check("navigation stays in the origin", atHome(), location.href);

// A page script alone opens nothing on the desktop.
window.open(`${server}/script-window-open`);
const scripted = document.createElement("a");
scripted.href = `${server}/script-click`;
scripted.target = "_blank";
document.body.appendChild(scripted);
scripted.click();
scripted.remove();
await new Promise((r) => setTimeout(r, 500));

// Links the user clicks (window_test.sh clicks with the real pointer once a
// target is announced): web links go to the user's browser, mailto does not.
const clickTarget = async (name, href, target) => {
  const link = document.createElement("a");
  link.href = href;
  if (target) link.target = target;
  link.textContent = name;
  link.style.cssText = "position:fixed;inset:0;z-index:2147483647;display:block;background:#fff";
  const clicked = new Promise((resolve) => link.addEventListener("click", () => resolve(true), { once: true }));
  document.body.appendChild(link);
  console.log(`PROBE-CLICK-READY ${name}`);
  const ok = await within(clicked, 20000).catch(() => false);
  await new Promise((r) => setTimeout(r, 300));
  link.remove();
  check(`real click on ${name}`, ok === true && atHome(), location.href);
};
await clickTarget("clicked-link", `${server}/clicked-link`);
await clickTarget("clicked-blank", `${server}/clicked-blank`, "_blank");
await clickTarget("clicked-mailto", "mailto:someone@example.com?subject=clicked-mailto");
console.log("PROBE-CLICKS-DONE");

// The focus stays in the page's search box: the window test's Ctrl+Q must
// reach the window's accelerators from there.
const box = document.getElementById("search-box");
if (box) box.focus();
check("search box has the focus", document.activeElement === box, document.activeElement && document.activeElement.id);

return { checks, details };
