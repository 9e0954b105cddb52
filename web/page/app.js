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
  let selectedRow = null;
  let plot = null;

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

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function showStatus(s) {
    let line = s.program + " " + s.version + " · devices " + s.devicesOnline + " online, " +
      s.devicesOffline + " offline · last poll " + (s.lastPoll || "–");
    if (s.disk && s.disk.freeBytes !== undefined)
      line += " · disk " + (s.disk.freeBytes / 1e9).toFixed(1) + " GB free";
    document.getElementById("status-line").textContent = line;
    const alarm = document.getElementById("alarm");
    alarm.hidden = !s.alarm;
    alarm.textContent = s.alarm ? "ALARM " + s.alarmText : "";
    // Data devices whose queue is not read yet: their cells' impulses since then are not in the slots.
    const unread = document.getElementById("unread");
    const queues = s.unreadQueues || [];
    unread.hidden = queues.length === 0;
    unread.replaceChildren();
    if (queues.length) {
      unread.appendChild(el("strong", "", "Impulses not in the slots yet (queue of the data device not read):"));
      const list = el("ul");
      queues.forEach(function (q) {
        list.appendChild(el("li", "", "Data device " + q.name + " (cells " + q.cells + "): cells " +
          q.incompleteCells.join(", ") + " since " + (q.since || "?")));
      });
      unread.appendChild(list);
    }
  }

  function showCells(doc) {
    const grid = document.getElementById("cells");
    grid.replaceChildren();
    doc.cells.forEach(function (c) {
      const box = el("div", "cell s" + c.state);
      box.dataset.cell = c.cell;
      box.appendChild(el("div", "nr", "Cell " + c.shown));
      box.appendChild(el("div", "count", String(c.count)));
      box.appendChild(el("div", "o2", fmt(c.o2mg, 2) + (c.o2mg !== null ? " mg O2" : "")));
      if (c.co2mg !== null) box.appendChild(el("div", "co2", fmt(c.co2mg, 2) + " mg CO2"));
      if (c.temperature !== null) box.appendChild(el("div", "temp", fmt(c.temperature, 1) + " °C"));
      box.appendChild(el("div", "state", c.stateText));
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
      if (r.uniqueNr === selectedRow) tr.classList.add("selected");
      [r.uniqueNr, r.name, r.stateText, r.cellCount, r.slotCount, r.start || ""].forEach(function (v) {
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
    doc.messages.forEach(function (m) { list.appendChild(el("li", "", m)); });
  }

  // Every slot of the row, page by page.
  function loadSlots(uniqueNr, from, acc) {
    return api("/api/rows/" + uniqueNr + "/slots?values=o2mg&from=" + from).then(function (page) {
      acc.push.apply(acc, page.slots);
      return page.next ? loadSlots(uniqueNr, page.next, acc) : acc;
    });
  }

  function drawCurves(uniqueNr, name, slots) {
    const section = document.getElementById("chart-section");
    section.hidden = false;
    document.getElementById("chart-title").textContent = "Curves of " + name + " (" + uniqueNr + "), mg O2";
    const x = slots.map(function (s) { return s.time ? Date.parse(s.time) / 1000 : s.slot; });
    const cellsOf = slots.length ? slots[0].cells.map(function (c) { return c.cell; }) : [];
    const data = [x];
    const series = [{}];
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
      marked.push("cell " + cell + " since " + (c.incompleteSince || "?") +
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
    const width = Math.max(300, box.clientWidth || section.clientWidth || 600);
    if (plot) plot.destroy();
    box.replaceChildren();
    plot = new uPlot({ width: width, height: 320, series: series, scales: { x: { time: true } } }, data, box);
  }

  function selectRow(uniqueNr, name) {
    selectedRow = uniqueNr;
    document.querySelectorAll("#rows tbody tr").forEach(function (tr) {
      tr.classList.toggle("selected", Number(tr.dataset.row) === uniqueNr);
    });
    loadSlots(uniqueNr, 1, []).then(function (slots) { drawCurves(uniqueNr, name, slots); })
      .catch(function (e) { console.warn(e); });
  }

  function refresh() {
    Promise.all([api("/api/status"), api("/api/cells"), api("/api/rows"), api("/api/messages?limit=50")])
      .then(function (d) {
        showStatus(d[0]); showCells(d[1]); showRows(d[2]); showMessages(d[3]);
        document.getElementById("updated").textContent = "Updated " + new Date().toLocaleTimeString();
        document.body.dataset.refreshes = String(Number(document.body.dataset.refreshes || "0") + 1);
      })
      .catch(function (e) { document.getElementById("status-line").textContent = String(e.message || e); })
      .finally(function () { setTimeout(refresh, refreshMs); });
  }

  document.getElementById("token-form").addEventListener("submit", function (ev) {
    ev.preventDefault();
    sessionStorage.setItem("oxvinaToken", document.getElementById("token-input").value);
    document.getElementById("token-form").hidden = true;
  });
  refresh();
})();
