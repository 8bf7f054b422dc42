// html_judge.mjs - html_trees.py (Debian's html5lib) run on a request; its list of failures.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

export function judge(request) {
  const out = execFileSync('/usr/bin/python3', [path.join(here, 'html_trees.py')],
    { input: JSON.stringify(request), encoding: 'utf8', maxBuffer: 256 << 20 });
  return JSON.parse(out);
}
