// The live view's page. It loads nothing from elsewhere; its script draws the picture it was served
// with, then follows /events, and puts every value in with textContent, never as markup.
#include "cli/station_page.h"

namespace vid::cli {

namespace {

const char kPage[] = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Station</title>
<style>
  body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em; color: #1d232a; background: #f6f7f9; }
  header { display: flex; align-items: baseline; gap: 1em; flex-wrap: wrap; }
  h1 { font-size: 1.4em; margin: 0; }
  h2 { font-size: 1.1em; margin: 1.6em 0 0.5em; }
  #link { font-size: 0.9em; padding: 0.1em 0.6em; border-radius: 1em; background: #d9dde3; }
  #link.live { background: #cdebd3; color: #135d24; }
  #link.lost { background: #f6d5d2; color: #8a1c13; }
  #time { color: #5b6570; font-size: 0.9em; }
  table { border-collapse: collapse; width: 100%; background: #fff; box-shadow: 0 1px 2px #0002; }
  th, td { text-align: left; padding: 0.45em 0.7em; border-bottom: 1px solid #e3e6ea; }
  th { background: #eceff3; font-weight: 600; }
  td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; }
  .bar { width: 9em; height: 0.8em; background: #e3e6ea; border-radius: 0.4em; overflow: hidden;
         display: inline-block; vertical-align: middle; margin-right: 0.4em; }
  .bar > span { display: block; height: 100%; background: #2f7de1; }
  tr.ok td.outcome { color: #135d24; font-weight: 600; }
  tr.bad td.outcome { color: #8a1c13; font-weight: 600; }
  .empty { color: #5b6570; font-style: italic; }
  code { font-size: 0.95em; }
</style>
</head>
<body>
<header>
  <h1>Station <span id="station"></span></h1>
  <span id="link">connecting</span>
  <span id="time"></span>
</header>
<h2>Ports</h2>
<table id="ports">
  <thead><tr><th>Port</th><th>Device</th><th>State</th><th>Progress</th><th>Device ID</th>
  <th>Last outcome</th></tr></thead>
  <tbody></tbody>
</table>
<h2>Today, per image</h2>
<table id="images">
  <thead><tr><th>Image (SHA-256)</th><th class="num">Attempts</th><th class="num">Devices</th>
  <th class="num">Passed</th><th class="num">Failed</th><th class="num">First-pass yield</th>
  <th>Failures</th></tr></thead>
  <tbody></tbody>
</table>
<script>
"use strict";
function cell(row, text, cls) {
  const td = document.createElement("td");
  if (cls) td.className = cls;
  if (text instanceof Node) td.appendChild(text); else td.textContent = text;
  row.appendChild(td);
  return td;
}
function fill(table, rows, empty, columns) {
  const body = document.querySelector("#" + table + " tbody");
  body.replaceChildren();
  if (rows.length === 0) {
    const tr = document.createElement("tr");
    cell(tr, empty, "empty").colSpan = columns;
    body.appendChild(tr);
  }
  return body;
}
function progress(percent) {
  if (percent === null || percent === undefined) return "";
  const wrap = document.createElement("span");
  const bar = document.createElement("span");
  bar.className = "bar";
  const done = document.createElement("span");
  done.style.width = percent + "%";
  bar.appendChild(done);
  wrap.appendChild(bar);
  wrap.appendChild(document.createTextNode(percent + " %"));
  return wrap;
}
function render(view) {
  document.getElementById("station").textContent = view.station;
  document.getElementById("time").textContent = "as of " + view.time;
  const ports = fill("ports", view.ports, "no devices yet: plug one in", 6);
  for (const p of view.ports) {
    const tr = document.createElement("tr");
    tr.id = "port-" + p.name;
    tr.dataset.state = p.state;
    if (p.last_outcome) tr.className = p.last_outcome === "ok" ? "ok" : "bad";
    cell(tr, p.name);
    cell(tr, p.device);
    cell(tr, p.state, "state");
    cell(tr, progress(p.progress));
    cell(tr, p.device_id || "");
    const outcome = cell(tr, p.last_outcome || "", "outcome");
    if (p.last_reason) outcome.title = p.last_reason;
    ports.appendChild(tr);
  }
  const images = fill("images", view.images, "nothing flashed today", 7);
  for (const i of view.images) {
    const tr = document.createElement("tr");
    tr.dataset.image = i.image_sha256;
    const code = document.createElement("code");
    code.textContent = i.image_sha256.slice(0, 16) + "…";
    code.title = i.image_sha256;
    cell(tr, code);
    cell(tr, String(i.attempts), "num attempts");
    cell(tr, String(i.devices), "num devices");
    cell(tr, String(i.passed), "num passed");
    cell(tr, String(i.failed), "num failed");
    cell(tr, i.first_pass_yield === null ? "" : (i.first_pass_yield * 100).toFixed(1) + " %",
         "num yield");
    cell(tr, Object.entries(i.failures).map(([k, v]) => k + " " + v).join(", "));
    images.appendChild(tr);
  }
}
function link(state, text) {
  const badge = document.getElementById("link");
  badge.className = state;
  badge.textContent = text;
}
// The picture as it was when the page was served, so the first paint needs no round trip.
const initial = /*STATE*/null;
if (initial) render(initial);
const events = new EventSource("events");
events.onopen = () => link("live", "live");
events.onmessage = e => { link("live", "live"); render(JSON.parse(e.data)); };
events.onerror = () => link("lost", "reconnecting");
</script>
</body>
</html>
)page";

constexpr char kStatePlace[] = "/*STATE*/null";

}  // namespace

std::string StationPage(const std::string& json) {
  // "</" would end the script element inside a string of the picture; "<\/" is the same string.
  std::string state;
  for (std::size_t i = 0; i < json.size(); ++i) {
    state += json[i];
    if (json[i] == '<' && i + 1 < json.size() && json[i + 1] == '/') state += '\\';
  }
  std::string page = kPage;
  page.replace(page.find(kStatePlace), sizeof kStatePlace - 1, state);
  return page;
}

}  // namespace vid::cli
