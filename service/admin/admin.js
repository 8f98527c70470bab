// The admin page: reads and drives the printers through the service's own JSON API.
// Every text from the API goes into the page through textContent, never as markup.
"use strict";

const REFRESH_MS = 4000;
const TOKEN_KEY = "nivra-fp300d-token";
const QUERY_WAIT = 5; // seconds a status or table query may wait in the printer's queue
const COMMAND_WAIT = 20; // past it the command goes on and its task is followed

const OPERATIONS = {
  "x-report": "X Raporu",
  "z-report": "Z Raporu",
  "departments": "Departmanlar",
  "document-test": "Belge Test",
  "drawer": "Çekmece Aç",
  "reset": "Sıfırla",
  "logo-read": "Logo Yükle",
  "logo-write": "Logo Sakla",
};

const OUTCOMES = {
  done: "Tamam",
  failed: "Başarısız",
  unknown: "Bilinmiyor",
  queued: "Sırada",
  printing: "Yazdırılıyor",
  voiding: "İptal ediliyor",
};

const RECEIPT_COLUMNS = ["Zaman", "Anahtar", "Yazarkasa", "Belge No", "Toplam", "Sonuç"];

const LOGO_LINES = 6;
const LOGO_LENGTH = 48;

class Unauthorized extends Error {}
// An error whose message is the page's own Turkish text, fit to show as it is.
class ServiceError extends Error {}

const UNREACHABLE = "Hizmete ulaşılamıyor: hizmetin çalıştığını ve ağ bağlantısını denetleyin.";
const SVG_NS = "http://www.w3.org/2000/svg";
const money = new Intl.NumberFormat("tr-TR", { minimumFractionDigits: 2, maximumFractionDigits: 2 });

const cards = new Map(); // printer id -> its card element
const running = new Map(); // command id -> text shown while it runs
let refreshing = false;
let commandCount = 0;

function $(selector, root) {
  return (root || document).querySelector(selector);
}

function el(tag, text, className) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (className) e.className = className;
  return e;
}

function token() {
  return sessionStorage.getItem(TOKEN_KEY) || "";
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// A key per press: a repeat of the same press is never printed twice by the service.
function newKey(op) {
  const bytes = new Uint8Array(12);
  crypto.getRandomValues(bytes);
  return "admin-" + op + "-" + Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

// One API call: {status, body}. A 401 asks for the token and throws Unauthorized.
async function api(method, path, body, key) {
  const headers = { "Accept": "application/json" };
  if (token()) headers["Authorization"] = "Bearer " + token();
  if (key) headers["Idempotency-Key"] = key;
  const init = { method, headers, cache: "no-store" };
  // A write must say it is JSON (the service refuses anything else, so no other site's form
  // can print): an operation without parameters sends an empty object.
  if (body === undefined && (method === "POST" || method === "PUT")) body = {};
  if (body !== undefined) {
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch (e) {
    // The browser's own words ("Failed to fetch") are English and say no more than this.
    throw new ServiceError(UNREACHABLE);
  }
  let data = {};
  try {
    data = await response.json();
  } catch (e) {
    data = {};
  }
  if (response.status === 401) {
    askToken(data.message || "Belirteç gerekli");
    throw new Unauthorized(data.message || "Belirteç gerekli");
  }
  return { status: response.status, body: data };
}

function askToken(message) {
  const hadToken = token() !== "";
  sessionStorage.removeItem(TOKEN_KEY);
  $("#forget").hidden = true;
  const form = $("#login");
  const wasHidden = form.hidden;
  form.hidden = false;
  $("#login-message").textContent = hadToken ? message : "";
  if (wasHidden) $("#token").focus();
}

function errorText(reply) {
  const b = reply.body || {};
  if (b.message) return b.message;
  return "Hizmetten beklenmeyen bir yanıt geldi (HTTP " + reply.status + ")";
}

// What to show for an exception: the page's own texts as they are, anything else in Turkish.
function failureText(e) {
  if (e instanceof ServiceError) return e.message;
  console.error(e);
  return "Sayfada beklenmeyen bir hata oldu; sayfayı yenileyin.";
}

function showMessage(text, isError) {
  const m = $("#message");
  m.textContent = text;
  m.className = isError ? "error" : "";
}

// The service answers again: a message that said it did not goes.
function clearUnreachable() {
  if ($("#message").textContent === UNREACHABLE) showMessage("", false);
}

function showBusy() {
  const busy = $("#busy");
  busy.textContent = Array.from(running.values()).join(" · ");
  busy.hidden = running.size === 0;
}

// ---- printers ----

function cardFor(printer) {
  let card = cards.get(printer.id);
  if (card) return card;
  card = $("#printer-template").content.firstElementChild.cloneNode(true);
  card.dataset.printer = printer.id;
  $(".printer-id", card).textContent = printer.id;
  const lines = $(".logo-lines", card);
  for (let i = 0; i < LOGO_LINES; ++i) {
    const row = el("div");
    const id = "logo-" + printer.id + "-" + i;
    const label = el("label", i + 1 + ". Satır");
    label.htmlFor = id;
    const input = el("input");
    input.id = id;
    input.maxLength = LOGO_LENGTH;
    input.className = "logo-line";
    row.append(label, input);
    lines.append(row);
  }
  card.addEventListener("click", (event) => {
    const button = event.target.closest("button[data-op]");
    if (button) command(printer.id, card, button.dataset.op);
  });
  cards.set(printer.id, card);
  $("#printers").append(card);
  return card;
}

function setText(card, selector, value) {
  $(selector, card).textContent = value === undefined || value === null ? "—" : String(value);
}

function showStatus(card, s) {
  setText(card, ".link", s.link);
  setText(card, ".serial", s.serialNumber);
  const r = $(".reachable", card);
  if (s.reachable) {
    r.textContent = "Erişilebilir";
    r.className = "reachable yes";
  } else {
    r.textContent = "Erişilemiyor" + (s.message ? ": " + s.message : "");
    r.className = "reachable no";
  }
  setText(card, ".open-document", s.reachable ? (s.documentOpen ? s.openDocument : "Yok") : null);
  setText(card, ".last-document", s.lastDocument);
  setText(card, ".z", s.z);
}

async function refreshPrinter(id) {
  const card = cards.get(id);
  if (card.dataset.asking === "1") return; // the last question is still in the queue
  card.dataset.asking = "1";
  try {
    const reply = await api("GET", "/printers/" + encodeURIComponent(id) + "?wait=" + QUERY_WAIT);
    if (reply.status === 200) showStatus(card, reply.body);
    else
      showStatus(card, { link: $(".link", card).textContent, serialNumber: $(".serial", card).textContent,
        reachable: false, message: errorText(reply) });
  } finally {
    card.dataset.asking = "";
  }
}

function showReceipts(list) {
  const body = $("#receipts tbody");
  const rows = [];
  let unknown = 0;
  for (const r of list) {
    const result = r.result || {};
    const tr = el("tr", null, r.state === "unknown" ? "unknown" : "");
    tr.dataset.state = r.state;
    // printedAt is the service's local time, created is UTC: both shown in the browser's zone.
    const stamp = new Date(result.printedAt || r.created);
    const when = isNaN(stamp) ? "—" : stamp.toLocaleString("tr-TR");
    tr.append(el("td", when), el("td", r.key || "—"), el("td", r.printer),
      el("td", result.document !== undefined ? result.document : "—", "number"),
      el("td", result.total !== undefined ? result.total : "—", "number"));
    const outcome = el("td", OUTCOMES[r.state] || r.state, "outcome outcome-" + r.state);
    if (r.state !== "done" && result.message) outcome.append(el("span", result.message, "reason"));
    tr.append(outcome);
    // On a phone each cell stands under its column's name.
    Array.from(tr.children).forEach((td, i) => (td.dataset.label = RECEIPT_COLUMNS[i]));
    rows.push(tr);
    if (r.state === "unknown") ++unknown;
  }
  body.replaceChildren(...rows);
  $("#no-receipts").hidden = list.length > 0;
  const warning = $("#unknown-warning");
  warning.hidden = unknown === 0;
  warning.textContent = unknown
    ? unknown + " fişin sonucu bilinmiyor: yazdırılmış olabilir, yazarkasanın günlüğünü kontrol edin."
    : "";
}

// ---- the day at a glance ----

function tl(text) {
  const n = Number(text);
  return text === undefined || isNaN(n) ? "—" : money.format(n) + " TL";
}

function svg(tag, attributes, text) {
  const e = document.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attributes || {})) e.setAttribute(k, String(v));
  if (text !== undefined) e.textContent = String(text);
  return e;
}

// Sales by hour as bars, drawn here as SVG: nothing fetched, nothing inline for the policy.
function hourChart(hours) {
  const W = 480, H = 170, left = 44, right = 6, top = 14, bottom = 22;
  const plotH = H - top - bottom;
  const slot = (W - left - right) / 24;
  const most = Math.max(0, ...hours.map((h) => Number(h.total) || 0));
  const chart = svg("svg", { viewBox: "0 0 " + W + " " + H, role: "img",
    "aria-label": "Saatlere göre satış" });
  chart.append(svg("line", { x1: left, y1: top + plotH, x2: W - right, y2: top + plotH, class: "axis" }),
    svg("line", { x1: left, y1: top, x2: left, y2: top + plotH, class: "axis" }),
    svg("text", { x: left - 4, y: top + 4, "text-anchor": "end" }, most ? money.format(most) : "0"),
    svg("text", { x: left - 4, y: top + plotH, "text-anchor": "end" }, "0"));
  for (const h of hours) {
    const total = Number(h.total) || 0;
    const height = most ? (total / most) * plotH : 0;
    const x = left + h.hour * slot + slot * 0.15;
    const bar = svg("rect", { x: x.toFixed(2), y: (top + plotH - height).toFixed(2),
      width: (slot * 0.7).toFixed(2), height: height.toFixed(2), class: "bar" });
    bar.dataset.hour = h.hour;
    bar.dataset.total = h.total;
    bar.dataset.receipts = h.receipts;
    const from = String(h.hour).padStart(2, "0");
    bar.append(svg("title", {}, from + ":00–" + String(h.hour + 1).padStart(2, "0") + ":00: "
      + h.receipts + " fiş, " + tl(h.total)));
    chart.append(bar);
    if (h.hour % 3 === 0)
      chart.append(svg("text", { x: (left + h.hour * slot + slot / 2).toFixed(2), y: H - 6,
        "text-anchor": "middle" }, from));
  }
  return chart;
}

function showSummary(s) {
  const day = new Date(s.date + "T00:00:00");
  $("#summary-date").textContent = isNaN(day) ? "" : day.toLocaleDateString("tr-TR");
  $("#sum-receipts").textContent = s.receipts;
  $("#sum-total").textContent = tl(s.total);
  $("#sum-cash").textContent = tl((s.payments || {}).cash);
  $("#sum-card").textContent = tl((s.payments || {}).card);
  $("#sum-voided").textContent = s.voided;
  $("#sum-unknown").textContent = s.unknown;
  const rows = (s.vat || []).map((v) => {
    const tr = el("tr");
    tr.append(el("td", "%" + v.rate), el("td", tl(v.total)));
    return tr;
  });
  $("#sum-vat tbody").replaceChildren(...rows);
  $("#sum-vat").hidden = rows.length === 0;
  $("#sum-no-vat").hidden = rows.length > 0;
  $("#sum-chart").replaceChildren(hourChart(s.hours || []));
}

// ---- the central database ----

// A UTC time from the service, in the browser's zone as the receipts show theirs; null if none.
function localTime(iso) {
  const t = iso ? new Date(iso) : null;
  return t && !isNaN(t) ? t.toLocaleString("tr-TR") : null;
}

function showCentral(c) {
  const section = $("#central-section");
  const failing = !!(c.enabled && c.lastError);
  const state = $("#central-state");
  state.textContent = !c.enabled ? "Kapalı" : failing ? "Açık, gönderilemiyor" : "Açık";
  state.className = !c.enabled ? "" : failing ? "failing" : "on";
  section.querySelectorAll("tr.central-on").forEach((tr) => (tr.hidden = !c.enabled));
  $("#central-off").hidden = !!c.enabled;
  $("#central-store").textContent = c.store || "—";
  $("#central-backlog").textContent = c.backlog !== undefined ? c.backlog : "—";
  $("#central-last-push").textContent = localTime(c.lastPush) || "Henüz yok";
  $("#central-shipped").textContent = c.shipped !== undefined ? c.shipped : "—";
  $("#central-error").hidden = !failing;
  if (!failing) return;
  const at = localTime(c.lastErrorAt);
  $("#central-error-title").textContent = "Merkeze gönderilemedi" + (at ? " (" + at + ")" : "");
  $("#central-error-text").textContent = c.lastError;
  const next = localTime(c.nextAttempt);
  // Said because an operator seeing red may fear the sales are lost: the outbox keeps them.
  $("#central-retry").textContent = (next ? "Yeniden denenecek: " + next + ". " : "")
    + "Kayıtlar bu hizmette bekler; bağlantı gelince gönderilir.";
}

async function refresh() {
  // Waiting for the token: asking again would only clear the reason it was refused.
  if (refreshing || (!$("#login").hidden && !token())) return;
  refreshing = true;
  try {
    const list = await api("GET", "/printers");
    if (list.status !== 200) {
      showMessage(errorText(list), true);
      return;
    }
    $("#login").hidden = true;
    $("#forget").hidden = token() === "";
    const ids = list.body.printers.map((p) => cardFor(p) && p.id);
    for (const p of list.body.printers) {
      const card = cards.get(p.id);
      if ($(".link", card).textContent === "") showStatus(card, { ...p, reachable: false, message: "soruluyor…" });
    }
    clearUnreachable();
    const receipts = api("GET", "/receipts?limit=50").then((r) => {
      if (r.status === 200) showReceipts(r.body.receipts);
      else showMessage(errorText(r), true);
    });
    const summary = api("GET", "/summary").then((r) => {
      if (r.status === 200) showSummary(r.body);
      else showMessage(errorText(r), true);
    });
    const central = api("GET", "/central").then((r) => {
      if (r.status === 200) showCentral(r.body);
      else showMessage(errorText(r), true);
    });
    await Promise.allSettled([receipts, summary, central, ...ids.map(refreshPrinter)]);
    $("#refreshed").textContent = "Güncellendi: " + new Date().toLocaleTimeString("tr-TR");
  } catch (e) {
    if (!(e instanceof Unauthorized)) showMessage(failureText(e), true);
  } finally {
    refreshing = false;
  }
}

// ---- commands ----

// A printing command: POST with a key; a 202 is followed on its task until it ends.
async function printing(method, path, body, op) {
  let reply = await api(method, path + "?wait=" + COMMAND_WAIT, body, newKey(op));
  while (reply.status === 202 && reply.body.task) {
    await sleep(1000);
    const t = await api("GET", "/tasks/" + encodeURIComponent(reply.body.task));
    if (t.status !== 200) return t;
    if (["done", "failed", "unknown"].includes(t.body.state))
      return { status: t.body.status || 200, body: t.body.result || {} };
  }
  return reply;
}

function showResult(card, text, isError) {
  const r = $(".result", card);
  r.textContent = text;
  r.className = isError ? "result error" : "result";
  r.hidden = false;
}

function describe(op, b) {
  switch (op) {
    case "x-report":
      return "X Raporu alındı" + (b.document !== undefined ? " (belge " + b.document + ")" : "");
    case "z-report":
      return "Z Raporu alındı" + (b.z !== undefined ? " (Z " + b.z + ")" : "");
    case "drawer":
      return "Çekmece açıldı";
    case "reset":
      return b.voided ? "Açık belge iptal edildi (belge " + b.voided + ")" : "Açık belge yoktu";
    case "document-test":
      return "Belge Test:\n" + (b.steps || []).map((s) =>
        s.step + ": " + (s.ok ? "tamam" : "olmadı") + (s.answer ? " — " + s.answer : "")).join("\n");
    case "logo-write":
      return "Logo saklandı";
    default:
      return "Tamam";
  }
}

function logoInputs(card) {
  return Array.from(card.querySelectorAll("input.logo-line"));
}

function showDepartments(card, list) {
  const rows = list.filter((d) => d.defined).map((d) => {
    const tr = el("tr");
    tr.append(el("td", d.number, "number"), el("td", d.name), el("td", d.vatNumber, "number"),
      el("td", d.vat !== undefined ? d.vat : "—", "number"), el("td", d.price, "number"));
    return tr;
  });
  $(".departments tbody", card).replaceChildren(...rows);
  $(".departments", card).hidden = false;
}

async function run(id, card, op) {
  const base = "/printers/" + encodeURIComponent(id);
  switch (op) {
    case "departments": {
      const r = await api("GET", base + "/departments?wait=" + COMMAND_WAIT);
      if (r.status !== 200) return r;
      showDepartments(card, r.body.departments || []);
      return null;
    }
    case "logo-read": {
      const r = await api("GET", base + "/logo?wait=" + COMMAND_WAIT);
      if (r.status !== 200) return r;
      const inputs = logoInputs(card);
      inputs.forEach((input, i) => (input.value = (r.body.lines || [])[i] || ""));
      showResult(card, "Logo yüklendi", false);
      return null;
    }
    case "logo-write": {
      const lines = logoInputs(card).map((input) => input.value);
      const r = await printing("PUT", base + "/logo", { lines }, op);
      if (r.status === 200) showResult(card, describe(op, r.body), false);
      return r;
    }
    default: {
      const r = await printing("POST", base + "/" + op, undefined, op);
      if (r.status === 200) showResult(card, describe(op, r.body), false);
      return r;
    }
  }
}

async function command(id, card, op) {
  if (op === "logo") {
    const form = $(".logo", card);
    form.hidden = !form.hidden;
    if (!form.hidden) command(id, card, "logo-read");
    return;
  }
  if (op === "z-report"
      && !window.confirm("Z Raporu mali günü kapatır ve geri alınamaz. " + id + " için Z Raporu alınsın mı?"))
    return;
  const name = OPERATIONS[op] || op;
  const runId = ++commandCount;
  const buttons = card.querySelectorAll("button[data-op]");
  buttons.forEach((b) => (b.disabled = true));
  running.set(runId, id + ": " + name + " sürüyor…");
  showBusy();
  try {
    const reply = await run(id, card, op);
    if (reply && reply.status !== 200) showResult(card, name + ": " + errorText(reply), true);
  } catch (e) {
    if (!(e instanceof Unauthorized)) showResult(card, name + ": " + failureText(e), true);
  } finally {
    running.delete(runId);
    showBusy();
    buttons.forEach((b) => (b.disabled = false));
  }
  refresh();
}

document.addEventListener("DOMContentLoaded", () => {
  $("#login").addEventListener("submit", (event) => {
    event.preventDefault();
    sessionStorage.setItem(TOKEN_KEY, $("#token").value.trim());
    $("#token").value = "";
    $("#login-message").textContent = "";
    refresh();
  });
  $("#forget").addEventListener("click", () => {
    sessionStorage.removeItem(TOKEN_KEY);
    location.reload();
  });
  refresh();
  setInterval(refresh, REFRESH_MS);
});
