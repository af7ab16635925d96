'use strict';
// Runs our client and the reference JS client side by side against one server,
// each warmed up once, then lets them measure a block of rounds in turn, pair
// after pair, and prints for p50 and p99 "NAME: ratio R" (the median of the
// pair ratios) and "NAME: spread S" (their largest over their smallest).
// node pairs.js <ours> <url> <transport> <rounds> <warmup> <pairs>
const { spawn } = require('child_process');
const path = require('path');
const readline = require('readline');

const [ours, url, transport, rounds, warmup, pairsArg] = process.argv.slice(2);
const pairs = Math.max(5, Number(pairsArg));

function client(command, args) {
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let wake = null;
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    if (wake) { const w = wake; wake = null; w(); }
  });
  child.on('exit', (code) => {
    if (code !== 0) { process.stderr.write(`${command} ended with ${code}\n`); process.exit(1); }
  });
  const next = () => new Promise((resolve) => {
    const take = () => resolve(lines.shift());
    if (lines.length) take(); else wake = take;
  });
  return { child, next, go: () => child.stdin.write('go\n') };
}

function figure(name, a, b) {
  const r = a.map((v, i) => v / b[i]).sort((x, y) => x - y);
  const n = r.length;
  const median = n % 2 ? r[(n - 1) / 2] : (r[n / 2 - 1] + r[n / 2]) / 2;
  console.log(`${name}: ratio ${median.toFixed(3)}\n${name}: spread ${(r[n - 1] / r[0]).toFixed(3)}`);
}

// A pair is measured in slices taken in turn (ABBA...), its samples pooled, so
// that the machine's load drifting during a pair weighs on both sides alike.
const slices = Math.max(1, Number(process.env.RTT_SLICES || 16));
const sliceRounds = String(Math.max(1, Math.round(Number(rounds) / slices)));

const settle = Math.max(0, Number(process.env.RTT_SLICE_SETTLE || 10));

function pct(samples, p) {
  const sorted = samples.slice().sort((x, y) => x - y);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

(async () => {
  // One pair more, first and not counted: the server and both clients are
  // still settling in then, so that the first pair always came out slowest.
  const blocks = String((pairs + 1) * slices);
  const mine = client(ours, ['--url', url, '--transport', transport, '--rounds', sliceRounds, '--warmup', warmup,
                             '--blocks', blocks]);
  const theirs = client(process.execPath, [path.join(__dirname, 'js_rtt.js'), url, transport, sliceRounds, warmup,
                                           blocks]);
  for (const c of [mine, theirs]) {
    const line = await c.next();
    if (line !== 'ready') { process.stderr.write(`unexpected: ${line}\n`); process.exit(1); }
  }
  const got = { p50: [[], []], p99: [[], []] };
  for (let i = -1; i < pairs; i += 1) {
    const pooled = [[], []];
    for (let j = 0; j < slices; j += 1) {
      const order = j % 2 ? [1, 0] : [0, 1];
      for (const side of order) {
        const c = side ? theirs : mine;
        c.go();
        // Each side slept while the other measured: its first rounds wake
        // it, and are left out alike on both sides.
        pooled[side].push(...JSON.parse(await c.next()).us.slice(settle));
      }
    }
    const sides = pooled.map((samples) => ({ p50_us: pct(samples, 0.5), p99_us: pct(samples, 0.99) }));
    if (i < 0) continue;
    process.stderr.write(`# ${transport} pair ${i}: ours ${JSON.stringify(sides[0])}, socket.io-client ${JSON.stringify(sides[1])}\n`);
    for (const p of ['p50', 'p99']) {
      got[p][0].push(sides[0][`${p}_us`]);
      got[p][1].push(sides[1][`${p}_us`]);
    }
  }
  for (const c of [mine, theirs]) c.child.stdin.end();
  for (const p of ['p50', 'p99']) figure(`realtime_rtt_${transport}_${p}`, got[p][0], got[p][1]);
})();
