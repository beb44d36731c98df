// Connects the reference MCP client exactly as a pasted "claude mcp add" command says: the URL
// after the server's name and every --header "Name: value", nothing else; then lists the tools.
//   node connect_copied.mjs '<the copied command>'
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const command = process.argv[2] ?? "";
const fail = (message) => { console.error("FAIL: " + message); process.exit(1); };
// Words as a shell splits them: double-quoted runs stay one word.
const words = [...command.matchAll(/"([^"]*)"|(\S+)/g)].map((m) => m[1] ?? m[2]);
const at = words.indexOf("orvanta");
if (words.slice(0, 5).join(" ") !== "claude mcp add --transport http" || at < 0) fail("not a registration: " + command);
const url = words[at + 1];
const headers = {};
for (let i = 0; i < words.length; ++i) {
  if (words[i] !== "--header" && words[i] !== "-H") continue;
  const [name, ...value] = words[i + 1].split(":");
  headers[name.trim()] = value.join(":").trim();
}
const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } });
const client = new Client({ name: "orvanta-copied-command", version: "1.0.0" });
try {
  await client.connect(transport);
  const names = (await client.listTools()).tools.map((t) => t.name);
  console.log(JSON.stringify({ url, headers, tools: names }));
  await client.close();
} catch (error) {
  fail(`${url} with ${JSON.stringify(headers)}: ${error.message}`);
}
