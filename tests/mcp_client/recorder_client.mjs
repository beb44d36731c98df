// What the client scripts share: the reference MCP client connected to a running recorder's MCP
// endpoint (streamable HTTP transport with the recorder's request header), the way a script
// fails, and the text of a tool result.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

export const fail = (message) => { console.error("FAIL: " + message); process.exit(1); };
export const textOf = (result) => result.content.map((c) => c.text).join("");

export async function connectRecorder(port) {
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
    requestInit: { headers: { "x-reelhouse": "1" } },
  });
  const client = new Client({ name: "orvanta-test-assistant", version: "1.0.0" });
  await client.connect(transport);
  return client;
}
