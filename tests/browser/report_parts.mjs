// The detailed report's parts in the order a reader meets them: shared by the browser test and
// the load benchmark.
import fs from 'node:fs';
import path from 'node:path';

/// The parts of the detailed report in \p partsDir in their order, following each part's link to
/// the next from part-0001.html.
export function partsInOrder(partsDir) {
  const order = [];
  const seen = new Set();
  const head = Buffer.alloc(16384);
  for (let name = 'part-0001.html'; name && !seen.has(name) && fs.existsSync(path.join(partsDir, name));) {
    seen.add(name);
    order.push(name);
    const fd = fs.openSync(path.join(partsDir, name), 'r');
    const n = fs.readSync(fd, head, 0, head.length, 0);
    fs.closeSync(fd);
    const m = /<a href="[^"]*?([^"/]+)" rel="next">/.exec(head.toString('utf8', 0, n));
    name = m ? m[1] : null;
  }
  return order;
}
