'use strict';
// The same measurement with the reference JS client (socket.io-client from npm).
// node js_rtt.js <url> <websocket|polling> <rounds> <warmup> [blocks]
// With blocks it prints "ready" after the warm-up and then measures that many
// blocks of rounds, each when a line arrives on stdin, one JSON line a block.
const path = require('path');
const readline = require('readline');
const { io } = require(path.join(__dirname, '../../tests/server/node_modules/socket.io-client'));

const [url, transport = 'websocket', roundsArg = '2000', warmupArg = '200', blocksArg = '0'] = process.argv.slice(2);
const rounds = Number(roundsArg);
const warmup = Number(warmupArg);
const blocks = Number(blocksArg);
const socket = io(url, {
  path: '/ws', transports: [transport], upgrade: false, forceNew: true, reconnection: false,
  query: { deviceId: 'bench', token: 'bench' },
});
let samples = [];
let sent = 0;
let start = 0n;
let measuring = false;
let blocksDone = 0;
let finished = false;
const sendNext = () => { start = process.hrtime.bigint(); socket.emit('echo', { seq: sent, text: 'ping' }); sent += 1; };
const report = () => {
  samples.sort((a, b) => a - b);
  const pct = (p) => samples[Math.min(samples.length - 1, Math.floor(p * samples.length))] / 1000;
  const us = samples.map((ns) => Math.round(ns / 100) / 10);
  process.stdout.write(JSON.stringify({ p50_us: pct(0.5), p99_us: pct(0.99), rounds: samples.length, us }) + '\n');
  samples = [];
};
const finish = () => { finished = true; socket.close(); process.exit(0); };
let waiting = false;
if (blocks > 0) {
  const lines = readline.createInterface({ input: process.stdin });
  lines.on('line', () => { if (!waiting) return; waiting = false; measuring = true; sendNext(); });
  lines.on('close', () => { if (!finished) process.exit(4); });
}
socket.on('connect', sendNext);
socket.on('echo', (msg) => {
  const ns = Number(process.hrtime.bigint() - start);
  if (!msg || msg.seq !== sent - 1) return;
  if (!measuring && sent >= warmup) {
    if (blocks > 0) { process.stdout.write('ready\n'); waiting = true; return; }
    measuring = true;
  } else if (measuring) {
    samples.push(ns);
    if (samples.length >= rounds) {
      report();
      blocksDone += 1;
      if (blocksDone >= Math.max(blocks, 1)) { finish(); return; }
      measuring = false;
      waiting = true;
      return;
    }
  }
  sendNext();
});
const fail = (e) => { process.stderr.write(`connection failed: ${e && e.message ? e.message : e}\n`); process.exit(1); };
socket.on('connect_error', fail);
socket.on('disconnect', (reason) => { if (!finished) fail(reason); });
setTimeout(() => process.exit(2), 300000);
