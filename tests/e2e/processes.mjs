// The processes below a given one and their memory, read from /proc.
import { readdir, readFile, writeFile } from 'node:fs/promises';

// pid -> { ppid, comm } for every process on the machine.
export async function processTable() {
  const table = new Map();
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await readFile(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const comm = stat.slice(stat.indexOf('(') + 1, close);
      const ppid = Number(stat.slice(close + 2).split(' ')[1]);
      table.set(Number(name), { ppid, comm });
    } catch {
      // ended meanwhile
    }
  }
  return table;
}

// Every process below `root`, breadth first: [{ pid, comm }].
export function descendants(root, table) {
  const found = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    for (const [child, info] of table) {
      if (info.ppid === pid) {
        found.push({ pid: child, comm: info.comm });
        queue.push(child);
      }
    }
  }
  return found;
}

// Resident and peak resident memory of `pid`, in bytes (VmRSS and VmHWM).
export async function residentMemory(pid) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  const bytes = (key) => {
    const m = status.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'));
    return m ? Number(m[1]) * 1024 : 0;
  };
  return { rss: bytes('VmRSS'), peak: bytes('VmHWM') };
}

// Starts a new peak for `pid` at its current resident size; false when the
// kernel does not allow it (the peak then counts from the process's start).
export async function resetPeak(pid) {
  try {
    await writeFile(`/proc/${pid}/clear_refs`, '5');
    return true;
  } catch {
    return false;
  }
}
