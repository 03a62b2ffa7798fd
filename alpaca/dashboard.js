// The dashboard's script: the live feed, the plots of any range and the
// nights view, from plim-alpaca's JSON. Served at /dashboard.js.
"use strict";
// How often the live readings are fetched, and the history (the server asks
// the daemon for a new one at most every few minutes, whatever this asks).
const STATUS_EVERY_MS = 3000;
const HISTORY_EVERY_MS = 60000;
const HISTORY_RETRY_MS = 5000;
const NIGHTS_EVERY_MS = 300000;
const MINUTE_S = 60;
const HOUR_S = 3600;
const DAY_S = 24 * HOUR_S;
// The night of the plots runs from noon to noon, local time; until the
// evening the night just ended is the one looked at.
const NIGHT_FROM_HOUR = 12;
const EVENING_HOUR = 18;
// A step this many times longer than the plot's own is a gap in the history.
const GAP_STEPS = 2;
// Up to this many points a series is drawn with dots, past it as a line.
const SPARSE_POINTS = 200;
// Dusk and dawn: the sun this far below the horizon, degrees (nautical
// twilight: the sky dark enough for the brighter stars).
const DUSK_SUN_DEG = -12;
// Steps of the search for dusk and dawn, refined to the second.
const SUN_SEARCH_S = 600;
// A drag shorter than this is a click, not a zoom.
const MIN_DRAG_PX = 12;

const RANGES = [
  {key: "hour", label: "Last hour", span: HOUR_S},
  {key: "6h", label: "6 hours", span: 6 * HOUR_S},
  {key: "night", label: "The night"},
  {key: "2d", label: "2 days", span: 2 * DAY_S},
  {key: "week", label: "Week", span: 7 * DAY_S},
  {key: "month", label: "Month", span: 30 * DAY_S},
  {key: "custom", label: "Range…"},
];
const DIGITS = {"\u00b0C": 1, "%": 0, "hPa": 1, "m/s": 1, "mm/h": 1, "mag/arcsec\u00b2": 2,
                "k\u03a9": 0, "counts": 0};

let range = null;        // the key chosen
let view = null;         // {from, to, title} of the "custom" range
let chosenByHand = false;
let lastStatus = null;
let serverOffsetS = 0;   // server clock minus this browser's
let clockKnown = false;  // the server's clock seen once

function text(tag, content, cls) {
  const e = document.createElement(tag);
  e.textContent = content;
  if (cls) e.className = cls;
  return e;
}

function pad2(n) { return String(n).padStart(2, "0"); }

function clockOf(t, seconds) {
  const d = new Date(t * 1000);
  return pad2(d.getHours()) + ":" + pad2(d.getMinutes()) + (seconds ? ":" + pad2(d.getSeconds()) : "");
}

function serverNow() { return Date.now() / 1000 + serverOffsetS; }

function duration(s) {
  s = Math.max(0, Math.ceil(s));
  const h = Math.floor(s / 3600), m = Math.floor(s % 3600 / 60), sec = s % 60;
  if (h) return h + " h " + pad2(m) + " min " + pad2(sec) + " s";
  if (m) return m + " min " + pad2(sec) + " s";
  return sec + " s";
}

// The decision in words: what makes it unsafe, and during the wait after an
// unsafe spell the time left, counted down to the second.
function showReason() {
  const box = document.getElementById("reason");
  const s = lastStatus;
  box.replaceChildren();
  if (!s || !s.readable || s.stale) return;
  const d = s.decision;
  if (!d || !d.known) {
    if (d && d.error) box.appendChild(text("span", "reason not published: " + d.error, "info"));
    return;
  }
  if (d.state === "Safe") {
    if (d.summary) box.textContent = "Safe: " + d.summary;
    return;
  }
  const since = d.unsafeSince ? " since " + clockOf(d.unsafeSince) : "";
  if (d.state === "Waiting") {
    box.appendChild(text("span", "Unsafe" + since + ": waiting after the unsafe spell" +
        (d.text ? " (" + d.text + ")" : "") + "; safe again in "));
    box.appendChild(text("span", duration(d.safeNoSoonerThan - serverNow()), "left"));
    box.appendChild(text("span", ", no sooner than " + clockOf(d.safeNoSoonerThan, true) +
        (d.delayAfterUnsafe ? " (DelayAfterUnsafe " + d.delayAfterUnsafe + " s)" : "")));
  } else {
    box.textContent = "Unsafe" + since + ": " + (d.text || "no reason given");
  }
}

function showProblems(s) {
  const box = document.getElementById("problems");
  const list = document.getElementById("problems-list");
  const c = s.configProblems;
  list.replaceChildren();
  if (!c || !c.problems || c.problems.length === 0) {
    box.hidden = true;
    return;
  }
  for (const p of c.problems) list.appendChild(text("li", p));
  if (c.count > c.problems.length) list.appendChild(text("li", "and " + (c.count - c.problems.length) + " more"));
  document.getElementById("problems-source").textContent =
      c.file ? "(" + c.file + (c.readAt ? ", read " + clockOf(c.readAt, true) : "") + ")" : "";
  box.hidden = false;
}

function showStatus(s) {
  lastStatus = s;
  serverOffsetS = s.now - Date.now() / 1000;
  clockKnown = true;
  const decision = document.getElementById("decision");
  const age = document.getElementById("age");
  const old = !s.readable || s.stale;
  document.getElementById("info").textContent = s.info || "";
  if (!s.readable) {
    decision.textContent = "UNSAFE";
    decision.className = "unsafe";
    age.textContent = "no station record: " + s.error;
    age.className = "stalewarn";
  } else if (s.stale) {
    decision.textContent = "STALE";
    decision.className = "unsafe";
    age.textContent = "STALE: the record is " + s.age + " s old (limit " + s.staleAfter +
        " s), so unsafe. Is the plim daemon running?";
    age.className = "stalewarn";
  } else {
    decision.textContent = s.safe ? "SAFE" : "UNSAFE";
    decision.className = s.safe ? "safe" : "unsafe";
    age.textContent = "updated " + Math.max(0, s.age) + " s ago";
    age.className = "";
  }
  document.body.dataset.state = !s.readable ? "unreadable" : s.stale ? "stale" : s.safe ? "safe" : "unsafe";
  document.getElementById("readings-asof").textContent =
      s.readable && s.stale ? "No data: these are the last readings, of " + clockOf(s.time, true) +
      ", shown greyed" : "";
  const table = document.getElementById("readings");
  table.replaceChildren();
  for (const r of s.readings) {
    const row = document.createElement("tr");
    row.appendChild(text("td", r.label));
    if (r.state === "value") {
      const d = DIGITS[r.unit] !== undefined ? DIGITS[r.unit] : 1;
      row.appendChild(text("td", Number(r.value).toFixed(d), "v"));
    } else {
      row.appendChild(text("td", "unknown", "v unknown"));
    }
    row.appendChild(text("td", r.unit, "u"));
    table.appendChild(row);
  }
  const chips = document.getElementById("verdicts");
  chips.replaceChildren();
  for (const v of s.verdicts) {
    chips.appendChild(text("span", v.label + ": " + v.verdict, "chip-" + v.verdict));
  }
  for (const e of [table, chips]) e.classList.toggle("old", old);
  showReason();
  showProblems(s);
}

async function refreshStatus() {
  try {
    const r = await fetch("/dashboard/status.json", {cache: "no-store"});
    showStatus(await r.json());
  } catch (e) {
    lastStatus = null;
    const age = document.getElementById("age");
    age.textContent = "the server does not answer: " + e;
    age.className = "stalewarn";
    document.getElementById("decision").textContent = "UNSAFE";
    document.getElementById("decision").className = "unsafe";
    document.getElementById("reason").replaceChildren();
    for (const id of ["readings", "verdicts"]) document.getElementById(id).classList.add("old");
  }
}

// The plots: each a line of the means, with the band from the least to the
// largest value of each step where the recorder's minutes give them.
const PLOTS = [
  {title: "Temperatures (\u00b0C)", series: [["sky", "Sky", "#5aa9ff"], ["ambient", "Ambient", "#ff9f40"], ["dew", "Dew point", "#4bc0c0"]]},
  {title: "Humidity and cloud cover (%)", series: [["hum", "Humidity", "#9966ff"], ["cover", "Cloud cover", "#c9cbcf"]]},
  {title: "Wind (m/s)", series: [["wind", "Speed", "#c9cbcf"], ["gust", "Gust", "#ff6384"]]},
  {title: "Light sensor (k\u03a9) and sky quality (mag/arcsec\u00b2)", series: [["light", "Light", "#ffcd56"], ["sqm", "Sky quality", "#4bc0c0", "y2"]]},
  {title: "Rain sensor (plate frequency, counts; heater %)", series: [["rain", "Frequency", "#36a2eb"], ["heater", "Heater %", "#ff6384", "y2"]]},
  {title: "Pressure (hPa)", key: "pressure", series: [["pressure", "Pressure", "#8bd17c"]]},
];
const PRESSURE_TITLES = {database: "Pressure, absolute (hPa)", ring: "Pressure, sea level (hPa)"};
const charts = [];
// Steps of the time axis's labels, the shortest first.
const TICK_STEPS = [600, 1800, HOUR_S, 2 * HOUR_S, 3 * HOUR_S, 4 * HOUR_S, 6 * HOUR_S, 8 * HOUR_S,
                    12 * HOUR_S, DAY_S, 2 * DAY_S, 5 * DAY_S, 7 * DAY_S, 14 * DAY_S];
// Room for one label of the time axis, CSS pixels.
const TICK_ROOM_PX = 80;

// Labels of the time axis on whole local multiples of a round step
// (10:00, 10:10, ..., or midnights), as many as the chart has room for.
function roundTicks(axis) {
  const span = axis.max - axis.min;
  const most = Math.max(2, Math.floor(axis.width / TICK_ROOM_PX));
  const step = TICK_STEPS.find(s => span / s <= most) || 30 * DAY_S;
  const zone = -new Date(axis.min * 1000).getTimezoneOffset() * 60;
  const ticks = [];
  for (let v = Math.ceil((axis.min + zone) / step) * step - zone; v <= axis.max; v += step) ticks.push({value: v});
  axis.ticks = ticks;
  axis.tickStep = step;
}

function tickLabel(t, index, ticks) {
  const d = new Date(t * 1000);
  const axis = this;
  if (axis.tickStep >= DAY_S) return d.toLocaleDateString([], {weekday: "short", day: "numeric"});
  if (axis.max - axis.min > 36 * HOUR_S) return d.toLocaleDateString([], {weekday: "short"}) + " " + clockOf(t);
  return clockOf(t);
}

// The sun's altitude in degrees at time t at the site (the usual low
// precision formulas: a tenth of a degree, a minute or so of time).
function sunAltitude(t, lat, lon) {
  const rad = Math.PI / 180;
  const n = t / DAY_S + 2440587.5 - 2451545.0;
  const mean = 280.460 + 0.9856474 * n, anomaly = (357.528 + 0.9856003 * n) * rad;
  const ecl = (mean + 1.915 * Math.sin(anomaly) + 0.020 * Math.sin(2 * anomaly)) * rad;
  const obl = (23.439 - 0.0000004 * n) * rad;
  const dec = Math.asin(Math.sin(obl) * Math.sin(ecl));
  const ra = Math.atan2(Math.cos(obl) * Math.sin(ecl), Math.cos(ecl));
  const hour = (280.46061837 + 360.98564736629 * n + lon) * rad - ra;
  return Math.asin(Math.sin(lat * rad) * Math.sin(dec) + Math.cos(lat * rad) * Math.cos(dec) * Math.cos(hour)) / rad;
}

// The first time in [from, to) the sun crosses the dusk altitude going
// down (or up), to the second; null when it does not.
function sunCrossing(from, to, down, site) {
  const below = t => sunAltitude(t, site.latitude, site.longitude) < DUSK_SUN_DEG;
  for (let t = from; t < to; t += SUN_SEARCH_S) {
    if (below(t) !== down && below(t + SUN_SEARCH_S) === down) {
      let a = t, b = t + SUN_SEARCH_S;
      while (b - a > 1) {
        const m = (a + b) / 2;
        if (below(m) === down) b = m; else a = m;
      }
      return Math.round(b);
    }
  }
  return null;
}

// The span [from, to] of a range at server time `now`. The night is noon
// to noon, or dusk to dawn where the configuration gives the site and the
// sun sinks far enough.
function spanOf(key, now) {
  if (key === "custom") return [view.from, view.to];
  const r = RANGES.find(x => x.key === key);
  if (r.span) return [now - r.span, now];
  const d = new Date(now * 1000);
  if (d.getHours() < EVENING_HOUR) d.setDate(d.getDate() - 1);
  d.setHours(NIGHT_FROM_HOUR, 0, 0, 0);
  const from = d.getTime() / 1000;
  d.setDate(d.getDate() + 1);
  const to = d.getTime() / 1000;
  const site = lastStatus && lastStatus.site;
  if (site) {
    const dusk = sunCrossing(from, to, true, site);
    const dawn = dusk !== null ? sunCrossing(dusk, to, false, site) : null;
    if (dusk !== null && dawn !== null) return [dusk, dawn];
  }
  return [from, to];
}

// The shortest range that holds every sample there is (first: the oldest).
function rangeHoldingData(first, now) {
  if (!first) return "hour";
  for (const r of RANGES) if (r.span && now - r.span <= first) return r.key;
  return "month";
}

function makeRanges() {
  const holder = document.getElementById("ranges");
  for (const r of RANGES) {
    const b = text("button", r.label);
    b.type = "button";
    b.dataset.range = r.key;
    b.addEventListener("click", () => {
      chosenByHand = true;
      if (r.key === "custom") {
        showCustom(true);
        return;
      }
      choose(r.key);
    });
    holder.appendChild(b);
  }
  const nav = document.getElementById("nav");
  const buttons = [["\u25c0", "Earlier", () => pan(-0.5)], ["\u25b6", "Later", () => pan(0.5)],
                   ["\u2212", "Zoom out", () => zoom(2)], ["+", "Zoom in", () => zoom(0.5)]];
  for (const [label, title, act] of buttons) {
    const b = text("button", label);
    b.type = "button";
    b.title = title;
    b.setAttribute("aria-label", title);
    b.addEventListener("click", () => { chosenByHand = true; act(); });
    nav.appendChild(b);
  }
  document.getElementById("custom-show").addEventListener("click", () => {
    const f = new Date(document.getElementById("custom-from").value).getTime() / 1000;
    const t = new Date(document.getElementById("custom-to").value).getTime() / 1000;
    if (!(t > f)) {
      document.getElementById("history-status").textContent = "the range must end after it begins";
      return;
    }
    chosenByHand = true;
    showRange(f, t);
  });
}

function localInput(t) {
  const d = new Date(t * 1000);
  return d.getFullYear() + "-" + pad2(d.getMonth() + 1) + "-" + pad2(d.getDate()) + "T" + clockOf(t);
}

function showCustom(open) {
  const box = document.getElementById("custom");
  box.hidden = !open;
  if (open) {
    const [from, to] = spanOf(range, serverNow());
    document.getElementById("custom-from").value = localInput(from);
    document.getElementById("custom-to").value = localInput(to);
  }
}

// A range of its own: zoomed, panned, typed in, or a night of the nights view.
function showRange(from, to, title) {
  view = {from: Math.round(from), to: Math.round(to), title: title || null};
  choose("custom");
}

function pan(fraction) {
  const [from, to] = spanOf(range, serverNow());
  const shift = (to - from) * fraction;
  showRange(from + shift, to + shift);
}

function zoom(factor) {
  const [from, to] = spanOf(range, serverNow());
  const mid = (from + to) / 2, half = Math.max(5 * MINUTE_S, (to - from) * factor / 2);
  showRange(mid - half, mid + half);
}

function choose(key) {
  range = key;
  document.body.dataset.range = key;
  for (const b of document.querySelectorAll("#ranges button")) {
    b.setAttribute("aria-pressed", String(b.dataset.range === key));
  }
  if (key !== "custom") showCustom(false);
  refreshPlots();
}

// Dragging across a plot (mouse, pen or finger) zooms to what it covered.
function dragToZoom(chart, box) {
  const band = document.createElement("div");
  band.className = "zoomband";
  box.appendChild(band);
  let start = null;
  const canvas = chart.canvas;
  canvas.addEventListener("pointerdown", e => {
    const area = chart.chartArea;
    if (e.offsetX < area.left || e.offsetX > area.right) return;
    start = e.offsetX;
    canvas.setPointerCapture(e.pointerId);
  });
  canvas.addEventListener("pointermove", e => {
    if (start === null) return;
    const area = chart.chartArea;
    const x = Math.min(area.right, Math.max(area.left, e.offsetX));
    band.style.left = (canvas.offsetLeft + Math.min(start, x)) + "px";
    band.style.width = Math.abs(x - start) + "px";
    band.style.top = (canvas.offsetTop + area.top) + "px";
    band.style.height = (area.bottom - area.top) + "px";
    band.style.display = "block";
  });
  const end = e => {
    if (start === null) return;
    band.style.display = "none";
    const area = chart.chartArea;
    const x = Math.min(area.right, Math.max(area.left, e.offsetX));
    const a = chart.scales.x.getValueForPixel(Math.min(start, x));
    const b = chart.scales.x.getValueForPixel(Math.max(start, x));
    const wide = Math.abs(x - start) >= MIN_DRAG_PX;
    start = null;
    if (wide && b - a >= 2 * MINUTE_S) {
      chosenByHand = true;
      showRange(a, b);
    }
  };
  canvas.addEventListener("pointerup", end);
  canvas.addEventListener("pointercancel", () => { start = null; band.style.display = "none"; });
}

function makeCharts() {
  const holder = document.getElementById("plots");
  for (const p of PLOTS) {
    const box = document.createElement("div");
    box.className = "plot";
    const canvas = document.createElement("canvas");
    box.appendChild(canvas);
    holder.appendChild(box);
    const scales = {
      x: {type: "linear", ticks: {color: "#8a96a3", maxRotation: 0, autoSkip: true, autoSkipPadding: 8,
          callback: tickLabel}, grid: {color: "#2c3238"}, afterBuildTicks: roundTicks},
      y: {ticks: {color: "#8a96a3"}, grid: {color: "#2c3238"}},
    };
    if (p.series.some(s => s[3] === "y2")) {
      scales.y2 = {position: "right", ticks: {color: "#8a96a3"}, grid: {drawOnChartArea: false}};
    }
    const datasets = [];
    for (const [key, label, color, axis] of p.series) {
      const common = {key: key, yAxisID: axis || "y", data: [], pointRadius: 0, spanGaps: false};
      // The band: its lower edge, then its upper edge filled down to it.
      datasets.push(Object.assign({}, common, {part: "min", band: true, label: label + " (least)",
          borderWidth: 0, borderColor: color + "00", backgroundColor: color + "33", fill: false}));
      datasets.push(Object.assign({}, common, {part: "max", band: true, label: label + " (largest)",
          borderWidth: 0, borderColor: color + "00", backgroundColor: color + "33", fill: "-1"}));
      datasets.push(Object.assign({}, common, {part: "mean", label: label, borderColor: color,
          backgroundColor: color, borderWidth: 1.5}));
    }
    const chart = new Chart(canvas, {
      type: "line",
      data: {datasets: datasets},
      options: {animation: false, maintainAspectRatio: false, responsive: true, parsing: false, normalized: true,
          interaction: {mode: "nearest", axis: "x", intersect: false},
          plugins: {title: {display: true, text: p.title, color: "#d8dde3"},
                    legend: {labels: {color: "#d8dde3", boxWidth: 12, filter: (item, data) => {
                      const ds = data.datasets[item.datasetIndex];
                      return !ds.band && ds.data.some(p => p.y !== null);  // no legend for what is not there
                    }}},
                    tooltip: {filter: item => !item.dataset.band,
                              callbacks: {title: items => items.length ? dayAndClock(items[0].parsed.x) : ""}}},
          scales: scales},
    });
    chart.plotInfo = p;
    charts.push(chart);
    dragToZoom(chart, box);
  }
}

function dayAndClock(t) {
  return new Date(t * 1000).toLocaleDateString([], {weekday: "short", day: "numeric", month: "short"}) + " " + clockOf(t);
}

// Points of one series part, with a break wherever steps are missing, so a
// gap in the history is drawn as one.
function points(h, key, part) {
  const s = h.series[key];
  const ys = s ? s[part] : [];
  const out = [];
  for (let i = 0; i < h.t.length; ++i) {
    if (i > 0 && h.t[i] - h.t[i - 1] > GAP_STEPS * h.step) out.push({x: h.t[i - 1] + h.step, y: null});
    out.push({x: h.t[i], y: ys[i] === undefined ? null : ys[i]});
  }
  return out;
}

function plot(h) {
  const plotted = {};
  const [from, to] = [h.from, h.to];
  for (const chart of charts) {
    chart.options.scales.x.min = from;
    chart.options.scales.x.max = to;
    if (chart.plotInfo.key === "pressure") chart.options.plugins.title.text = PRESSURE_TITLES[h.source] || "Pressure (hPa)";
    for (const ds of chart.data.datasets) {
      ds.data = points(h, ds.key, ds.part);
      ds.pointRadius = ds.band || h.t.length > SPARSE_POINTS ? 0 : 1.5;
      if (ds.part === "mean" && h.series[ds.key]) plotted[ds.key] = h.t.map((t, i) => [t, h.series[ds.key].mean[i]]);
    }
    chart.update("none");
  }
  const r = RANGES.find(x => x.key === range);
  document.getElementById("plots-title").textContent =
      range === "night" ? "The night of " + new Date(from * 1000).toLocaleDateString([], {weekday: "short", day: "numeric", month: "short"}) +
          (lastStatus && lastStatus.site ? ", dusk to dawn" : "")
      : range === "custom" ? (view.title || dayAndClock(from) + " \u2013 " + dayAndClock(to)) : r.label;
  document.body.dataset.shownSamples = String(h.t.length);
  document.body.dataset.source = h.source;
  document.body.dataset.from = String(from);
  document.body.dataset.to = String(to);
  // What the plots hold, for a check from outside the browser.
  document.getElementById("plotted-series").textContent = JSON.stringify(plotted);
  document.body.dataset.plottedSamples = String(h.t.length);
}

let plotRequest = 0;
async function refreshPlots() {
  // Spans are of the server's clock, which need not be this browser's.
  if (!clockKnown) await refreshStatus();
  const asked = ++plotRequest;
  const now = serverNow();
  const [from, to] = spanOf(range, now);
  let next = HISTORY_EVERY_MS;
  try {
    const r = await fetch("/dashboard/plot.json?from=" + Math.floor(from) + "&to=" + Math.ceil(to), {cache: "no-store"});
    const h = await r.json();
    if (asked !== plotRequest) return;  // a newer choice is on its way
    // Until someone chooses, the page starts on the night when the
    // recorder has it, else on the shortest range that holds the history.
    if (!chosenByHand) {
      const want = h.source === "database" && h.t.length ? "night" : rangeHoldingData(h.first, h.now);
      if (want !== range) {
        choose(want);
        return;
      }
    }
    let said = h.status + (h.fetching ? " (a newer one is on its way)" : "");
    if (h.minutesPerStep) said += "; a span this long is read at " + h.minutesPerStep + " minutes of each point's " + Math.round(h.step / 60);
    if (h.t.length === 0) said += "; nothing recorded in this range";
    document.getElementById("history-status").textContent = said;
    if (charts.length) plot(h);
    if (h.fetching || h.t.length === 0) next = HISTORY_RETRY_MS;
  } catch (e) {
    if (asked !== plotRequest) return;
    document.getElementById("history-status").textContent = "no history: " + e;
    next = HISTORY_RETRY_MS;
  }
  clearTimeout(refreshPlots.timer);
  refreshPlots.timer = setTimeout(refreshPlots, next);
}

// The nights view: a bar a night, noon to noon, coloured minute by minute.
const NIGHT_COLOURS = {S: "#1f8f4a", P: "#c98a1e", U: "#b02a2a", "-": "#2a3038"};
let nights = [];

function stretchText(s) {
  const span = x => clockOf(x.from) + "\u2013" + clockOf(x.to);
  const parts = s.conditions.map(c => c.name + " " + span(c));
  if (s.unknown) parts.push("readings unknown " + span(s.unknown));
  if (s.waiting) parts.push("waiting after it " + span(s.waiting));
  return "Unsafe " + span(s) + ": " + (parts.join("; ") || "no condition recorded") +
      (s.said ? " (the daemon said: " + s.said + ")" : "");
}

function drawNight(canvas, n) {
  const ratio = window.devicePixelRatio || 1;
  const w = canvas.clientWidth, h = canvas.clientHeight;
  canvas.width = Math.round(w * ratio);
  canvas.height = Math.round(h * ratio);
  const g = canvas.getContext("2d");
  g.scale(ratio, ratio);
  const count = n.minutes.length;
  // One run of a colour at a time: a night is a few dozen rectangles.
  for (let i = 0; i < count;) {
    let j = i;
    while (j < count && n.minutes[j] === n.minutes[i]) ++j;
    g.fillStyle = NIGHT_COLOURS[n.minutes[i]] || NIGHT_COLOURS["-"];
    g.fillRect(i * w / count, 0, (j - i) * w / count + 0.5, h);
    i = j;
  }
  // Midnight, and the hours either side of it.
  g.fillStyle = "rgba(255,255,255,0.35)";
  for (let k = 1; k < 4; ++k) g.fillRect(Math.round(k * w / 4), 0, 1, h);
}

function nightAt(n, canvas, clientX) {
  const rect = canvas.getBoundingClientRect();
  const minute = Math.floor((clientX - rect.left) / rect.width * n.minutes.length);
  const t = n.from + Math.max(0, Math.min(n.minutes.length - 1, minute)) * MINUTE_S;
  const stretch = n.stretches.find(s => t >= s.from && t < s.to);
  const hours = " (the night: " + n.safeHours.toFixed(1) + " h safe, " + n.clearHours.toFixed(1) + " h clear sky)";
  const state = n.minutes[minute];
  const words = {S: "safe", P: "partly safe", U: "unsafe", "-": "no record"};
  return {t: t, stretch: stretch, text: (stretch ? stretchText(stretch) : clockOf(t) + " " + (words[state] || "no record")) + hours};
}

function showTip(row, info) {
  const tip = document.getElementById("night-tip");
  tip.textContent = info.text;
  tip.hidden = false;
  row.after(tip);
}

function openNight(n) {
  chosenByHand = true;
  showRange(n.from, n.to, "The night of " + nightLabel(n));
  document.getElementById("plots-head").scrollIntoView({block: "start"});
}

function nightLabel(n) {
  return new Date(n.from * 1000).toLocaleDateString([], {weekday: "short", day: "numeric", month: "short"});
}

function showNights(j) {
  const list = document.getElementById("nights");
  const status = document.getElementById("nights-status");
  list.replaceChildren();
  document.getElementById("night-tip").hidden = true;
  document.querySelector(".naxis").hidden = !j.available;
  if (!j.available) {
    status.textContent = "No long-term history: " + j.status;
    document.body.dataset.nights = "0";
    return;
  }
  nights = j.nights.slice().reverse();  // the newest first, as people read a log
  status.textContent = "Each bar is a night from noon to noon (lines at 18:00, midnight and 06:00): " +
      "green safe, red unsafe, amber partly, grey no record; on the right the hours safe. " +
      "Point at a bar for the reason; click it for its plots.";
  for (const n of nights) {
    const row = document.createElement("div");
    row.className = "night";
    row.appendChild(text("span", nightLabel(n), "nlabel"));
    const canvas = document.createElement("canvas");
    canvas.className = "nbar";
    canvas.setAttribute("role", "button");
    const hours = n.safeHours.toFixed(1) + " hours safe, " + n.clearHours.toFixed(1) + " with a clear sky";
    canvas.setAttribute("aria-label", "The night of " + nightLabel(n) + ": " + hours);
    row.appendChild(canvas);
    const label = text("span", n.safeHours.toFixed(1) + " h", "nhours");
    label.title = hours;
    row.appendChild(label);
    list.appendChild(row);
    canvas.addEventListener("pointermove", e => { if (e.pointerType === "mouse") showTip(row, nightAt(n, canvas, e.clientX)); });
    canvas.addEventListener("click", e => {
      // A finger first reads the reason; a second tap on the same bar opens it.
      if (e.pointerType === "touch" && tappedOnce !== n) {
        tappedOnce = n;
        const info = nightAt(n, canvas, e.clientX);
        info.text += " \u2014 tap again for this night's plots";
        showTip(row, info);
        return;
      }
      tappedOnce = null;
      openNight(n);
    });
  }
  document.body.dataset.nights = String(nights.length);
  requestAnimationFrame(drawNights);
}
let tappedOnce = null;

function drawNights() {
  const bars = document.querySelectorAll("#nights canvas");
  bars.forEach((c, i) => drawNight(c, nights[i]));
}

async function refreshNights() {
  try {
    const r = await fetch("/dashboard/nights.json", {cache: "no-store"});
    showNights(await r.json());
  } catch (e) {
    document.getElementById("nights-status").textContent = "no nights: " + e;
  }
  setTimeout(refreshNights, NIGHTS_EVERY_MS);
}

makeRanges();
range = "night";
document.body.dataset.range = range;
for (const b of document.querySelectorAll("#ranges button")) b.setAttribute("aria-pressed", String(b.dataset.range === range));
if (typeof Chart === "undefined") {
  document.getElementById("plots").textContent =
      "No plots: Chart.js is missing (Debian package libjs-chart.js).";
} else {
  makeCharts();
}
window.addEventListener("resize", () => requestAnimationFrame(drawNights));
refreshStatus();
setInterval(refreshStatus, STATUS_EVERY_MS);
setInterval(showReason, 1000);
refreshPlots();
refreshNights();
