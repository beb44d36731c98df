"""Writes a host page for the recorder's watch page, as an assistant host would show it.

    python3 watch_host.py <resources/read reply> <host.html>

The host puts the page in a frame, answers its ui/initialize with a light theme, and once it is
initialized sends the tool input and a tool result with two moments (one with an image given as
a data: URL, one without). After the page has drawn, it copies the page's title and subtitle into
its own document (id "seen") so that a DOM dump can read them.
"""
import base64
import json
import struct
import sys
import zlib

reply = json.load(open(sys.argv[1]))
contents = reply["result"]["contents"]
assert len(contents) == 1, contents
page = contents[0]["text"]


def png(width, height, rgb):
    """A plain PNG of one colour, inline so that nothing is fetched."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    return "data:image/png;base64," + base64.b64encode(data).decode()


image = png(160, 100, (217, 119, 87))
result = {
    "name": "Demo.mov", "duration": "2:05", "words": 312, "seconds": 4,
    "moments": [
        {"image": image, "clock": "0:12", "quote": "Here is the <b>editor</b> we built"},
        {"clock": "1:40", "quote": "And this is where the take opens"},
    ],
}
host = """<!doctype html>
<html><head><meta charset="utf-8"><style>
body { margin: 0; background: #ddd; } iframe { border: 0; width: 560px; height: 420px; background: #fff; }
</style></head><body>
<iframe id="app"></iframe>
<div id="seen"></div>
<script>
const frame = document.getElementById("app");
const send = (m) => frame.contentWindow.postMessage(Object.assign({jsonrpc: "2.0"}, m), "*");
window.addEventListener("message", (e) => {
  const m = e.data;
  if (m.method === "ui/initialize") send({id: m.id, result: {hostContext: {theme: "light"}}});
  if (m.method === "ui/notifications/initialized") {
    send({method: "ui/notifications/tool-input", params: {arguments: {path: "/home/user/Movies/Demo.mov"}}});
    send({method: "ui/notifications/tool-result", params: {structuredContent: RESULT}});
    setTimeout(() => {
      const d = frame.contentDocument;
      document.getElementById("seen").textContent = JSON.stringify({
        title: d.getElementById("title").textContent, sub: d.getElementById("sub").textContent,
        cards: d.querySelectorAll(".card").length, bold: d.querySelectorAll("b").length,
        quotes: [...d.querySelectorAll(".quote")].map((q) => q.textContent),
        fetched: d.defaultView.performance.getEntriesByType("resource").map((r) => r.name)});
    }, 2000);
  }
});
frame.srcdoc = PAGE;
</script></body></html>
""".replace("RESULT", json.dumps(result)).replace("PAGE", json.dumps(page).replace("</", "<\\/"))
open(sys.argv[2], "w").write(host)
