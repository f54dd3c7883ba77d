// Runs a script of SQL statements, one a line, from standard input through DuckDB in memory,
// the way bench/run.py runs `sqlite3 :memory:`: the rows of each SELECT go to standard output,
// their cells joined by "|"; with DUCKDB_TIMER set, each statement's own time goes to standard
// error as "Run Time: real SECONDS" (what sqlite's .timer prints). The package @duckdb/node-api is
// looked up in the node_modules directory named by DUCKDB_MODULES; DUCKDB_THREADS sets the
// number of threads (1 unless said otherwise).
import { createRequire } from 'node:module';
import { readFileSync, writeSync } from 'node:fs';
import path from 'node:path';

const modules = process.env.DUCKDB_MODULES;
if (!modules) {
  process.stderr.write('DUCKDB_MODULES is not set\n');
  process.exit(2);
}
const require = createRequire(path.join(modules, 'package.json'));
const { DuckDBInstance } = require('@duckdb/node-api');

const instance = await DuckDBInstance.create(':memory:', {
  threads: process.env.DUCKDB_THREADS || '1',
});
const connection = await instance.connect();
const script = readFileSync(0, 'utf8');
let output = '';
const flush = () => {
  if (output.length > 0) {
    writeSync(1, output);
    output = '';
  }
};
for (const line of script.split('\n')) {
  const sql = line.trim();
  if (sql === '') {
    continue;
  }
  const start = performance.now();
  try {
    if (/^select/i.test(sql)) {
      const reader = await connection.runAndReadAll(sql);
      for (const row of reader.getRows()) {
        output += row.map((v) => (v === null ? '' : String(v))).join('|') + '\n';
        if (output.length > 1 << 20) {
          flush();
        }
      }
    } else {
      await connection.run(sql);
    }
  } catch (error) {
    flush();
    process.stderr.write(`${error.message}\n`);
    process.exit(1);
  }
  flush();
  if (process.env.DUCKDB_TIMER) {
    process.stderr.write(`Run Time: real ${((performance.now() - start) / 1000).toFixed(6)}\n`);
  }
}
flush();
