// Waits for a take that rolls longer than the reference MCP client's request timeout, the way an
// assistant keeps a long wait open: wait_for_take with a short timeout that every progress
// notification starts again (onprogress, resetTimeoutOnProgress). Meanwhile the take rolls for
// the given seconds and is stopped with stop_recording.
//   node wait_for_take.mjs <port> <seconds the take rolls> <request timeout in seconds>
import { setTimeout as sleep } from "node:timers/promises";
import { connectRecorder, fail, textOf } from "./recorder_client.mjs";

const [port, seconds, timeout] = process.argv.slice(2).map(Number);
const client = await connectRecorder(port);

const started = await client.callTool({ name: "start_recording", arguments: { camera: true, microphone: true } });
const take = /^Recording (Take_\S+) /.exec(textOf(started));
if (started.isError || !take) fail("start_recording: " + textOf(started));

const progress = [];
const waiting = client
  .callTool({ name: "wait_for_take", arguments: {} }, undefined, {
    timeout: timeout * 1000,
    resetTimeoutOnProgress: true,
    onprogress: (p) => progress.push(p),
  })
  .then((result) => ({ result }), (error) => ({ error }));

await sleep(seconds * 1000);
const stopped = await client.callTool({ name: "stop_recording", arguments: {} });
if (stopped.isError) fail("stop_recording: " + textOf(stopped));
const { result, error } = await waiting;
if (error) fail(`wait_for_take after ${progress.length} progress notifications: ${error.message}`);
const waitText = textOf(result);
if (result.isError || !waitText.startsWith(`Saved ${take[1]} (`)) fail("wait_for_take: " + waitText);
if (progress.length === 0) fail("no progress notification");
progress.forEach((p, i) => {
  if (i > 0 && !(p.progress > progress[i - 1].progress)) fail("progress not increasing: " + JSON.stringify(progress));
  if (!p.message.startsWith(take[1] + " ")) fail("progress message: " + JSON.stringify(p));
});

await client.close();
console.log(JSON.stringify({ take: take[1], progress, wait: waitText }));
