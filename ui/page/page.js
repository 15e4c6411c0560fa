// A minimal page for the backend's road: subscribes to the events, asks for
// the profiles and searches as the user types. The full search page replaces it.
"use strict";

const bridge = window.__QUARVIX__;
const $ = (id) => document.getElementById(id);

function parseMessage(event) {
  if (!event.payload) {
    console.error("Invalid format");
    return undefined;
  }
  try {
    return JSON.parse(event.payload.message);
  } catch (error) {
    console.error("Failed to parse payload", error);
    return undefined;
  }
}

function showProfiles(profiles) {
  const list = $("profiles");
  list.replaceChildren(...profiles.map((profile) => {
    const item = document.createElement("li");
    item.textContent = profile.name;
    return item;
  }));
  $("credentials-warning").hidden = profiles.length > 0;
}

function showRows(rows) {
  $("rows").replaceChildren(...rows.map((file) => {
    const row = document.createElement("tr");
    for (const text of [file.name, file.bucket]) {
      const cell = document.createElement("td");
      cell.textContent = text;
      row.appendChild(cell);
    }
    return row;
  }));
}

async function start() {
  showProfiles([]);
  if (!bridge) {
    $("status").textContent = "The backend is not reachable from this page.";
    return;
  }
  bridge.listen("search::complete", (event) => {
    console.log("Received event: " + event.event);
    showRows(parseMessage(event) || []);
  });
  bridge.listen("search::error", (event) => {
    console.log("Received event: " + event.event);
    showRows([]);
  });
  bridge.listen("backend::unavailable", (event) => {
    $("status").textContent = event.payload ? event.payload.message : "";
  });
  await bridge.listen("config::s3profiles", (event) => {
    console.log("Received event: " + event.event);
    const profiles = parseMessage(event);
    if (profiles) showProfiles(profiles);
  });
  console.log("Initialized message bus.");
  bridge.invoke("populate_profiles");

  $("query").addEventListener("keydown", (event) => {
    setTimeout(() => {
      if (["Enter", "ArrowDown", "ArrowUp"].includes(event.key)) return;
      bridge.invoke("search", { query: $("query").value });
    }, 50);
  });
}

start();
