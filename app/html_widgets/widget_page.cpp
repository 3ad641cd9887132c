#include "html_widgets/widget_page.h"

#include "ui/tokens/app_tokens.h"

namespace html_widgets {

namespace {

QString serverBase(const QString& server) {
  QString base = server;
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base + QStringLiteral("/v1/static/libs/");
}

QString attrEscaped(QString text) {
  text.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
  text.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
  return text;
}

}  // namespace

const std::vector<std::pair<QString, QStringList>>& libraryTable() {
  static const std::vector<std::pair<QString, QStringList>> table{
      {QStringLiteral("chart.js"), {QStringLiteral("chart.js")}},
      {QStringLiteral("d3"), {QStringLiteral("d3.js")}},
      {QStringLiteral("three"), {QStringLiteral("three.js")}},
      {QStringLiteral("leaflet"), {QStringLiteral("leaflet.css"), QStringLiteral("leaflet.js")}},
      {QStringLiteral("katex"), {QStringLiteral("katex.css"), QStringLiteral("katex.js")}},
      {QStringLiteral("mermaid"), {QStringLiteral("mermaid.js")}},
  };
  return table;
}

bool isLibrary(const QString& name) {
  for (const auto& [n, files] : libraryTable())
    if (n == name) return true;
  return false;
}

QString hexColour(const QColor& colour) {
  return QStringLiteral("#%1%2%3")
      .arg(colour.red(), 2, 16, QLatin1Char('0'))
      .arg(colour.green(), 2, 16, QLatin1Char('0'))
      .arg(colour.blue(), 2, 16, QLatin1Char('0'));
}

QString contentSecurityPolicy(const QString& server) {
  const QString base = serverBase(server);
  return QStringLiteral("default-src 'none'; script-src 'unsafe-inline' ") + base +
         QStringLiteral("; style-src 'unsafe-inline' ") + base +
         QStringLiteral(
             "; img-src data: blob:; font-src data:; media-src data: blob:; connect-src 'none'; frame-src 'none'; "
             "form-action 'none'; base-uri 'none'");
}

const QString& widgetShim() {
  static const QString shim = QStringLiteral(R"JS((function () {
  var host = window.Velmora && typeof window.Velmora.postMessage === 'function' ? window.Velmora : null;
  var realParent = window.parent;
  function post(obj) {
    var text = JSON.stringify(obj);
    if (host) { host.postMessage(text); return; }
    if (realParent && realParent !== window) realParent.postMessage(text, '*');
  }
  window.__velmoraPost = post;
  window.__velmoraRecv = function (msg) {
    window.dispatchEvent(new MessageEvent('message', { data: msg }));
  };
  if (realParent && realParent !== window) {
    window.addEventListener('message', function (e) {
      if (e.source === realParent && e.data && e.data.__velmoraReply) window.__velmoraRecv(e.data.payload);
    });
  }
  function note(method, params) {
    post({ jsonrpc: '2.0', method: method, params: params || {} });
  }
  window.velmora = {
    resize: function (h) { note('ui/resize', { height: h }); },
    openLink: function (u) { note('ui/openLink', { url: String(u) }); },
    copy: function (t) { note('ui/copy', { text: String(t) }); },
    send: function (t) { note('ui/send', { text: String(t) }); }
  };
  if (window.__velmoraApp) {
    try {
      var fakeParent = { postMessage: function (m) { try { post(m); } catch (err) {} } };
      Object.defineProperty(window, 'parent', { value: fakeParent, configurable: true });
    } catch (err) {}
  }
  var seq = 0, pending = {};
  function request(method, params) {
    return new Promise(function (resolve, reject) {
      var id = 'st' + (++seq);
      pending[id] = { resolve: resolve, reject: reject };
      post({ jsonrpc: '2.0', id: id, method: method, params: params });
    });
  }
  window.addEventListener('message', function (e) {
    var d = e.data;
    if (!d || d.jsonrpc !== '2.0' || typeof d.id !== 'string' || d.method !== undefined) return;
    var p = pending[d.id];
    if (!p) return;
    delete pending[d.id];
    if (d.error) p.reject(new Error(d.error.message || 'storage error'));
    else p.resolve(d.result === undefined ? {} : d.result);
  });
  var storage = {
    get: function (k) {
      return request('storage.get', { key: String(k) }).then(function (r) {
        return r && r.value !== undefined ? r.value : null;
      });
    },
    set: function (k, v) {
      if (v === undefined) return Promise.reject(new Error('value is undefined'));
      return request('storage.set', { key: String(k), value: v }).then(function () {});
    },
    keys: function () {
      return request('storage.keys', {}).then(function (r) { return r && r.keys ? r.keys : []; });
    },
    clear: function () { return request('storage.clear', {}).then(function () {}); }
  };
  try {
    Object.defineProperty(window, 'Velmora', {
      value: {
        storage: storage,
        postMessage: function (text) { if (host) host.postMessage(text); else post(JSON.parse(text)); }
      },
      configurable: true, writable: true
    });
  } catch (err) {
    if (host) host.storage = storage;
  }
  window.widgetStorage = storage;
  var last = -1;
  function measure() {
    var b = document.body, d = document.documentElement;
    var h = Math.ceil(Math.max(b ? b.scrollHeight : 0, d ? d.scrollHeight : 0));
    if (Math.abs(h - last) > 2) { last = h; note('ui/resize', { height: h }); }
  }
  window.addEventListener('load', measure);
  if (typeof ResizeObserver === 'function') {
    new ResizeObserver(measure).observe(document.documentElement);
  }
  document.addEventListener('click', function (e) {
    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a) return;
    e.preventDefault();
    note('ui/openLink', { url: a.href });
  }, true);
})();)JS");
  return shim;
}

QString widgetPage(bool dark, const QString& body, const QStringList& libs, const QString& server,
                   const AppTokens& t, bool app) {
  QString base = server;
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  base += QStringLiteral("/v1/static/libs/");
  QString out;
  out += QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">");
  out += QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"") +
         QString(contentSecurityPolicy(server)).replace(QLatin1Char('"'), QStringLiteral("&quot;")) +
         QStringLiteral("\">");
  out += QStringLiteral("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
  out += QStringLiteral("<style>:root{color-scheme:%1;--bg:%2;--text:%3;--text2:%4;--line:%5;--accent:%6;--muted:%7}")
             .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"), hexColour(t.bg), hexColour(t.text),
                  hexColour(t.text2), hexColour(t.border), hexColour(t.accent), hexColour(t.sidebar));
  out += QStringLiteral(
      "html,body{margin:0;background:transparent;color:var(--text)}"
      "body{padding:12px;font:14px/1.45 -apple-system,BlinkMacSystemFont,\"Segoe UI\",Roboto,sans-serif;"
      "overflow-x:hidden}a{color:var(--accent)}</style>");
  for (const QString& name : libs)
    for (const auto& [n, files] : libraryTable()) {
      if (n != name) continue;
      for (const QString& file : files) {
        const QString url = attrEscaped(base + file);
        if (file.endsWith(QLatin1String(".css")))
          out += QStringLiteral("<link rel=\"stylesheet\" href=\"") + url + QStringLiteral("\">");
        else
          out += QStringLiteral("<script src=\"") + url + QStringLiteral("\"></script>");
      }
    }
  out += QStringLiteral("<script>");
  if (app) out += QStringLiteral("window.__velmoraApp = true;\n");
  out += widgetShim();
  out += QStringLiteral("</script></head><body>");
  out += body;
  out += QStringLiteral("</body></html>");
  return out;
}

}  // namespace html_widgets
