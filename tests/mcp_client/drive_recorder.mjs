// Drives a running recorder through its MCP endpoint with the reference MCP client, the way an
// assistant does: streamable HTTP transport with the recorder's request header, the tool list,
// the status, and one real take started and stopped through the tools.
//   node drive_recorder.mjs <port> <takes folder> <seconds>
import { existsSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { connectRecorder, fail, textOf } from "./recorder_client.mjs";

const [port, takes, seconds] = process.argv.slice(2);
const client = await connectRecorder(port);

const names = (await client.listTools()).tools.map((t) => t.name);
if (JSON.stringify(names) !== JSON.stringify(["start_recording", "stop_recording", "wait_for_take", "recording_status"]))
  fail("tools: " + names);

const status = JSON.parse(textOf(await client.callTool({ name: "recording_status", arguments: {} })));
if (typeof status.phase !== "string") fail("status without a phase: " + JSON.stringify(status));

const started = await client.callTool({
  name: "start_recording", arguments: { camera: true, microphone: true, systemAudio: false },
});
const startText = textOf(started);
const take = /^Recording (Take_\S+) \(camera \+ mic \+ screen\)\. Tell the user/.exec(startText);
if (started.isError || !take) fail("start_recording: " + startText);

await sleep(Number(seconds) * 1000);
const stopped = await client.callTool({ name: "stop_recording", arguments: {} });
const stopText = textOf(stopped);
if (stopped.isError || !new RegExp(`^Saved ${take[1]} \\(\\d+\\.\\d s, with camera\\)\\.`).test(stopText))
  fail("stop_recording: " + stopText);
for (const suffix of [".mov", "_webcam.mov", "_cursor.json", "_sync.json"])
  if (!existsSync(`${takes}/${take[1]}${suffix}`)) fail("missing " + take[1] + suffix);

await client.close();
console.log(JSON.stringify({ tools: names, phase: status.phase, start: startText, stop: stopText }));
