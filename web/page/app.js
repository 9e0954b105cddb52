// The status page: reads the controller's JSON documents and shows them; it never writes.
"use strict";
(function () {
  const params = new URLSearchParams(location.search);
  const refreshMs = Math.max(500, parseInt(params.get("refresh") || "3000", 10) || 3000);
  document.getElementById("refresh-seconds").textContent = (refreshMs / 1000).toString();
  // A token given in the address fragment (#token=...) is kept for this tab only.
  const hash = new URLSearchParams(location.hash.replace(/^#/, ""));
  if (hash.get("token")) {
    sessionStorage.setItem("oxvinaToken", hash.get("token"));
    history.replaceState(null, "", location.pathname + location.search);
  }
  let selectedRow = null; // {uniqueNr, name}
  let chartSlots = [];    // the selected row's slots as drawn
  let plot = null;
  let lastContact = null; // the controller's time at the last complete refresh
  let chartBusy = false;

  function api(path) {
    const headers = {};
    const token = sessionStorage.getItem("oxvinaToken");
    if (token) headers["Authorization"] = "Bearer " + token;
    return fetch(path, { headers: headers, cache: "no-store" }).then(function (r) {
      if (r.status === 401) {
        document.getElementById("token-form").hidden = false;
        throw new Error("token required");
      }
      if (!r.ok) throw new Error(path + ": HTTP " + r.status);
      return r.json();
    });
  }

  function fmt(v, digits) {
    return v === null || v === undefined ? "" : Number(v).toFixed(digits);
  }

  // One form for every time on the page: the controller's own local time as it sends it
  // ("2024-03-05T12:00:03+01:00" -> "2024-03-05 12:00:03").
  function fmtTime(iso) {
    if (!iso) return "–";
    const m = /^(\d{4}-\d\d-\d\d)T(\d\d:\d\d:\d\d)/.exec(iso);
    return m ? m[1] + " " + m[2] : iso;
  }

  // The chart's time axis counts the controller's wall-clock seconds as if they were UTC, so that
  // its ticks and its legend show the same local time as the rest of the page.
  function wallSeconds(iso) {
    const m = /^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)/.exec(iso || "");
    return m ? Date.parse(m[1] + "Z") / 1000 : null;
  }
  function two(n) { return (n < 10 ? "0" : "") + n; }
  function wallText(sec, withSeconds) {
    const d = new Date(sec * 1000);
    return d.getUTCFullYear() + "-" + two(d.getUTCMonth() + 1) + "-" + two(d.getUTCDate()) + " " +
      two(d.getUTCHours()) + ":" + two(d.getUTCMinutes()) + (withSeconds ? ":" + two(d.getUTCSeconds()) : "");
  }
  // Axis ticks: hh:mm (hh:mm:ss when the ticks are closer than minutes), with the date where a
  // day begins or at the first tick.
  function axisTexts(u, splits) {
    let day = null;
    const seconds = splits.some(function (v) { return Math.round(v) % 60 !== 0; });
    return splits.map(function (v) {
      const t = wallText(v, seconds);
      const today = t.slice(0, 10);
      const label = today === day ? t.slice(11) : t;
      day = today;
      return label;
    });
  }

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function showStatus(s) {
    const down = (s.devices || []).filter(function (d) { return !d.online; })
      .map(function (d) { return d.name || d.serial; });
    let line = s.program + " " + s.version + " · devices " + s.devicesOnline + " online, " +
      s.devicesOffline + " offline" + (down.length ? " (" + down.join(", ") + ")" : "") +
      " · last poll " + fmtTime(s.lastPoll);
    if (s.disk && s.disk.freeBytes !== undefined)
      line += " · disk " + (s.disk.freeBytes / 1e9).toFixed(1) + " GB free";
    if (s.mqtt && s.mqtt.enabled) line += " · MQTT " + s.mqtt.state;
    document.getElementById("status-line").textContent = line;
    const alarm = document.getElementById("alarm");
    alarm.hidden = !s.alarm;
    alarm.textContent = s.alarm ? "ALARM " + s.alarmText : "";
    // What keeps the controller from measuring everything: devices offline, no tick, MQTT.
    const problems = document.getElementById("problems");
    const list = s.problems || [];
    problems.hidden = list.length === 0;
    problems.replaceChildren();
    list.forEach(function (p) { problems.appendChild(el("div", "", p)); });
    // Data devices whose queue is not read yet: their cells' impulses since then are not in the slots.
    const unread = document.getElementById("unread");
    const queues = s.unreadQueues || [];
    unread.hidden = queues.length === 0;
    unread.replaceChildren();
    if (queues.length) {
      unread.appendChild(el("strong", "", "Impulses not in the slots yet (queue of the data device not read):"));
      const ul = el("ul");
      queues.forEach(function (q) {
        ul.appendChild(el("li", "", "Data device " + q.name + " (cells " + q.cells + "): cells " +
          q.incompleteCells.join(", ") + " since " + fmtTime(q.since)));
      });
      unread.appendChild(ul);
    }
  }

  function showCells(doc) {
    const grid = document.getElementById("cells");
    grid.replaceChildren();
    doc.cells.forEach(function (c) {
      // A running cell whose data device does not answer is not measured: no green, its device named.
      const down = c.state === 4 && c.measured === false;
      const box = el("div", "cell s" + c.state + (down ? " down" : ""));
      box.dataset.cell = c.cell;
      box.appendChild(el("div", "nr", "Cell " + c.shown));
      box.appendChild(el("div", "count", String(c.count)));
      box.appendChild(el("div", "o2", fmt(c.o2mg, 2) + (c.o2mg !== null ? " mg O2" : "")));
      if (c.co2mg !== null) box.appendChild(el("div", "co2", fmt(c.co2mg, 2) + " mg CO2"));
      if (c.temperature !== null) box.appendChild(el("div", "temp", fmt(c.temperature, 1) + " °C"));
      box.appendChild(el("div", "state", down ? "not measured: " + c.device + " offline" : c.stateText));
      box.title = c.designation || "";
      grid.appendChild(box);
    });
  }

  function showRows(doc) {
    const body = document.querySelector("#rows tbody");
    body.replaceChildren();
    doc.rows.forEach(function (r) {
      const tr = el("tr");
      tr.dataset.row = r.uniqueNr;
      if (selectedRow && r.uniqueNr === selectedRow.uniqueNr) tr.classList.add("selected");
      [r.uniqueNr, r.name, r.stateText, r.cellCount, r.slotCount, fmtTime(r.start)].forEach(function (v) {
        tr.appendChild(el("td", "", String(v)));
      });
      // A row with incomplete slots: its slot count on the highlight colour.
      if (r.incomplete) {
        const slotsCell = tr.children[4];
        slotsCell.className = "incomplete";
        slotsCell.textContent += " *";
        slotsCell.title = "some slots are incomplete (see the row's curves)";
      }
      tr.addEventListener("click", function () { selectRow(r.uniqueNr, r.name); });
      body.appendChild(tr);
    });
  }

  function showMessages(doc) {
    const list = document.getElementById("messages");
    list.replaceChildren();
    // A message line begins with the controller's own stamp (05.03.2024 12:00:03): shown in the page's form.
    doc.messages.forEach(function (m) {
      list.appendChild(el("li", "", m.replace(/^(\s*)(\d\d)\.(\d\d)\.(\d{4}) (\d\d:\d\d:\d\d)/, "$1$4-$3-$2 $5")));
    });
  }

  // The row's slots from slot `from` on, page by page.
  function loadSlots(uniqueNr, from, acc) {
    return api("/api/rows/" + uniqueNr + "/slots?values=o2mg&from=" + from).then(function (page) {
      acc.push.apply(acc, page.slots);
      return page.next ? loadSlots(uniqueNr, page.next, acc) : acc;
    });
  }

  // The time axis over the slots' times; one slot (or slots of one time) gets a minute either side,
  // so that the axis never collapses into years.
  function xRange(x) {
    if (!x.length) return [0, 60];
    const min = Math.min.apply(null, x), max = Math.max.apply(null, x);
    return min === max ? [min - 60, max + 60] : [min, max];
  }

  function drawCurves(uniqueNr, name, slots) {
    const section = document.getElementById("chart-section");
    section.hidden = false;
    document.getElementById("chart-title").textContent = "Curves of " + name + " (" + uniqueNr + "), mg O2";
    const x = slots.map(function (s) { const t = wallSeconds(s.time); return t === null ? s.slot : t; });
    const cellsOf = slots.length ? slots[0].cells.map(function (c) { return c.cell; }) : [];
    const data = [x];
    const series = [{ label: "Time", value: function (u, v) { return v === null || v === undefined ? "--" : wallText(v, true); } }];
    const marked = [];
    cellsOf.forEach(function (cell, i) {
      data.push(slots.map(function (s) { return s.cells[i] ? s.cells[i].o2mg : null; }));
      series.push({ label: "Cell " + cell, stroke: "hsl(" + (i * 360 / Math.max(cellsOf.length, 1)) + ",70%,40%)" });
    });
    // The incomplete part of a curve (from the slot before its first incomplete one) on a broad
    // light-orange band, as in the program's own graphs.
    cellsOf.forEach(function (cell, i) {
      const first = slots.findIndex(function (s) { return s.cells[i] && s.cells[i].incomplete; });
      if (first < 0) return;
      const c = slots[first].cells[i];
      marked.push("cell " + cell + " since " + fmtTime(c.incompleteSince) +
        (c.incompleteReason === "lost" ? " (impulses lost)" : " (queue of its data device not read yet)"));
      data.push(slots.map(function (s, k) {
        return k >= Math.max(0, first - 1) && s.cells[i] ? s.cells[i].o2mg : null;
      }));
      series.push({ label: "Cell " + cell + " incomplete", stroke: "rgba(255,176,96,0.6)", width: 8 });
    });
    const note = document.getElementById("chart-note");
    note.hidden = marked.length === 0;
    note.textContent = marked.length ? "Highlighted values are incomplete: " + marked.join("; ") : "";
    const box = document.getElementById("chart");
    const width = Math.max(280, Math.min(box.clientWidth || section.clientWidth || 600, document.documentElement.clientWidth - 24));
    if (plot) plot.destroy();
    box.replaceChildren();
    plot = new uPlot({
      width: width, height: 320, series: series,
      tzDate: function (ts) { return uPlot.tzDate(new Date(ts * 1000), "Etc/UTC"); },
      scales: { x: { time: true, auto: false, range: xRange(x) } },
      axes: [{ values: axisTexts, space: 70 }, {}]
    }, data, box);
    window.oxvPlot = plot;
    document.body.dataset.chartSlots = String(slots.length);
    document.body.dataset.chartDraws = String(Number(document.body.dataset.chartDraws || "0") + 1);
  }

  // Fetches what is new since the last drawing (the slots after the last one, and again from the
  // first slot that was still incomplete, since its values may have been completed) and redraws.
  function refreshChart(full) {
    if (!selectedRow || chartBusy) return Promise.resolve();
    const row = selectedRow;
    let from = 1;
    if (!full && chartSlots.length) {
      const open = chartSlots.findIndex(function (s) {
        return s.cells.some(function (c) { return c.incomplete; });
      });
      from = open >= 0 ? chartSlots[open].slot : chartSlots[chartSlots.length - 1].slot + 1;
    }
    chartBusy = true;
    return loadSlots(row.uniqueNr, from, []).then(function (fresh) {
      if (!selectedRow || selectedRow.uniqueNr !== row.uniqueNr) return;
      const kept = full ? [] : chartSlots.filter(function (s) { return s.slot < from; });
      const changed = full || fresh.length > 0;
      chartSlots = kept.concat(fresh);
      if (changed) drawCurves(row.uniqueNr, row.name, chartSlots);
    }).finally(function () { chartBusy = false; });
  }

  function selectRow(uniqueNr, name) {
    selectedRow = { uniqueNr: uniqueNr, name: name };
    chartSlots = [];
    document.querySelectorAll("#rows tbody tr").forEach(function (tr) {
      tr.classList.toggle("selected", Number(tr.dataset.row) === uniqueNr);
    });
    refreshChart(true).catch(function (e) { console.warn(e); });
  }

  // The page keeps its last values when the controller does not answer, greyed, under a bar that
  // says since when there is no contact.
  function showContact(ok, error) {
    const bar = document.getElementById("contact");
    document.body.classList.toggle("stale", !ok);
    bar.hidden = ok;
    if (!ok)
      bar.textContent = "no contact with the controller since " + (lastContact ? fmtTime(lastContact) : "the page was opened") +
        " (" + String(error && error.message || error) + "); the values below are from then";
  }

  function refresh() {
    Promise.all([api("/api/status"), api("/api/cells"), api("/api/rows"), api("/api/messages?limit=50")])
      .then(function (d) {
        showStatus(d[0]); showCells(d[1]); showRows(d[2]); showMessages(d[3]);
        lastContact = d[0].time;
        showContact(true);
        document.getElementById("updated").textContent = "Updated " + fmtTime(d[0].time);
        document.body.dataset.refreshes = String(Number(document.body.dataset.refreshes || "0") + 1);
        refreshChart(false).catch(function (e) { console.warn(e); });
      })
      .catch(function (e) { showContact(false, e); })
      .finally(function () { setTimeout(refresh, refreshMs); });
  }

  document.getElementById("token-form").addEventListener("submit", function (ev) {
    ev.preventDefault();
    sessionStorage.setItem("oxvinaToken", document.getElementById("token-input").value);
    document.getElementById("token-form").hidden = true;
  });
  refresh();
})();
