#!/usr/bin/env node
// Opens a Parquet file with DuckDB (an independent reader) and checks it
// against expectations: column names, order and DuckDB types, row count,
// row groups, compression of every column chunk, no dictionary pages and no
// statistics, the ARROW:schema entry (decoded with Apache Arrow's own IPC
// reader), null counts, SQL query results and the values of given rows.
//
//   node check_parquet.mjs FILE [--expect EXPECT.json]
//        [--columns ID:VARCHAR,Locus:VARCHAR,...] [--rows N] [--row-groups N]
//        [--compression ZSTD] [--arrow-schema ID:Utf8,...] [--created-by PREFIX]
//        [--key-value KEY=VALUE]
//
// Flags override the same keys of EXPECT.json, whose further keys are
//   "nulls":   {"Column": count, ...}
//   "queries": [{"sql": "SELECT ... FROM t ...", "rows": [{...}, ...]}]   (t is the file)
//   "rows_at": [{"row": 0, "values": {"Column": value, ...}}]            (0-based file row)
//   "key_values": {"key": "value", ...}                                 (footer entries)
// The npm packages are taken from $LOXTYPER_NPM_PREFIX (an `npm install
// --prefix` of this directory), else from this directory.
import { createRequire } from 'node:module';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';

const here = path.dirname(fileURLToPath(import.meta.url));

function usage(message) {
  console.error(`check_parquet: ${message}`);
  console.error('usage: node check_parquet.mjs FILE [--expect EXPECT.json] [--columns NAME:TYPE,...] ' +
                '[--rows N] [--row-groups N] [--compression CODEC] [--arrow-schema NAME:TYPE,...] ' +
                '[--created-by PREFIX] [--key-value KEY=VALUE]');
  process.exit(2);
}

function parseArgs(argv) {
  if (argv.length < 1) usage('no Parquet file given');
  const file = argv[0];
  let expect = {};
  const overrides = {};
  const pairs = (text) => text.split(',').filter((s) => s.length > 0).map((s) => {
    const i = s.lastIndexOf(':');
    if (i <= 0) usage(`"${s}" is not NAME:TYPE`);
    return [s.slice(0, i), s.slice(i + 1)];
  });
  for (let i = 1; i < argv.length; i += 2) {
    const flag = argv[i];
    const value = argv[i + 1];
    if (value === undefined) usage(`${flag} needs a value`);
    switch (flag) {
      case '--expect': expect = JSON.parse(readFileSync(value, 'utf8')); break;
      case '--columns': overrides.columns = pairs(value); break;
      case '--arrow-schema': overrides.arrow_schema = pairs(value); break;
      case '--rows': overrides.rows = Number(value); break;
      case '--row-groups': overrides.row_groups = Number(value); break;
      case '--compression': overrides.compression = value; break;
      case '--created-by': overrides.created_by = value; break;
      case '--key-value': {
        const eq = value.indexOf('=');
        if (eq <= 0) usage(`"${value}" is not KEY=VALUE`);
        overrides.key_values = { ...(overrides.key_values ?? {}), [value.slice(0, eq)]: value.slice(eq + 1) };
        break;
      }
      default: usage(`unknown option ${flag}`);
    }
  }
  return { file, expect: { ...expect, ...overrides } };
}

function loadModules() {
  const prefix = process.env.LOXTYPER_NPM_PREFIX || here;
  const manifest = path.join(prefix, 'package.json');
  const req = createRequire(existsSync(manifest) ? manifest : path.join(prefix, 'index.js'));
  try {
    return { duckdb: req('@duckdb/node-api'), arrow: req('apache-arrow') };
  } catch (e) {
    console.error(`check_parquet: cannot load @duckdb/node-api and apache-arrow from ${prefix}: ${e.message}`);
    console.error(`install them by copying ${here}/package.json and package-lock.json into ${prefix} and ` +
                  `running npm ci --no-audit --no-fund --prefix ${prefix} (ctest -R duckdb_npm_install does this)`);
    process.exit(2);
  }
}

const { file, expect } = parseArgs(process.argv.slice(2));
if (!existsSync(file)) usage(`${file} does not exist`);
const { duckdb, arrow } = loadModules();

const failures = [];
function check(what, actual, expected) {
  if (isDeepStrictEqual(actual, expected)) {
    console.log(`ok    ${what}`);
  } else {
    failures.push(what);
    console.log(`FAIL  ${what}\n      expected ${JSON.stringify(expected)}\n      actual   ${JSON.stringify(actual)}`);
  }
}

const quoted = `'${file.replaceAll("'", "''")}'`;
const ident = (name) => `"${name.replaceAll('"', '""')}"`;
const instance = await duckdb.DuckDBInstance.create(':memory:');
const con = await instance.connect();
const rows = async (sql) => (await con.runAndReadAll(sql)).getRowObjectsJson();

try {
  await con.run(`CREATE VIEW t AS SELECT * FROM read_parquet(${quoted})`);

  if (expect.columns) {
    const described = await rows('DESCRIBE SELECT * FROM t');
    check('column names, order and types', described.map((r) => [r.column_name, r.column_type]), expect.columns);
  }
  if (expect.rows !== undefined) {
    const [{ n }] = await rows('SELECT count(*)::INTEGER AS n FROM t');
    check('row count', n, expect.rows);
  }

  const [meta] = await rows(`SELECT num_rows::BIGINT::VARCHAR AS num_rows, num_row_groups::INTEGER AS groups,
                                    created_by FROM parquet_file_metadata(${quoted})`);
  if (expect.row_groups !== undefined) check('row group count', meta.groups, expect.row_groups);
  if (expect.created_by !== undefined) {
    check(`created_by starts with "${expect.created_by}"`, String(meta.created_by).startsWith(expect.created_by), true);
  }

  const chunks = await rows(`SELECT row_group_id::INTEGER AS g, path_in_schema AS path, compression, encodings,
                                    dictionary_page_offset IS NULL AS no_dictionary,
                                    (stats_min IS NULL AND stats_max IS NULL AND stats_null_count IS NULL
                                     AND stats_min_value IS NULL AND stats_max_value IS NULL) AS no_statistics
                             FROM parquet_metadata(${quoted})`);
  if (expect.compression !== undefined) {
    check(`every column chunk is ${expect.compression}`,
          chunks.filter((c) => c.compression !== expect.compression).map((c) => `${c.g}:${c.path}:${c.compression}`), []);
    // The project's writer: no dictionary pages and no statistics either.
    check('no dictionary pages', chunks.filter((c) => !c.no_dictionary || /DICTIONARY/.test(c.encodings))
                                       .map((c) => `${c.g}:${c.path}`), []);
    check('no statistics', chunks.filter((c) => !c.no_statistics).map((c) => `${c.g}:${c.path}`), []);
  }

  if (expect.arrow_schema) {
    const kv = await rows(`SELECT decode(key) AS key, decode(value) AS value FROM parquet_kv_metadata(${quoted})`);
    const entry = kv.find((r) => r.key === 'ARROW:schema');
    if (!entry) {
      check('ARROW:schema entry present', false, true);
    } else {
      // The entry is one encapsulated schema message; an end-of-stream marker
      // makes it a whole IPC stream for Arrow's reader.
      const message = Buffer.from(entry.value, 'base64');
      const stream = Buffer.concat([message, Buffer.from([0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0])]);
      const reader = arrow.RecordBatchReader.from(stream);
      reader.open();
      const fields = reader.schema.fields;
      check('ARROW:schema fields and types', fields.map((f) => [f.name, String(f.type)]), expect.arrow_schema);
      check('ARROW:schema fields all nullable', fields.every((f) => f.nullable), true);
      const listChildren = fields.filter((f) => arrow.DataType.isList(f.type)).map((f) => f.type.children[0]);
      check('ARROW:schema list children named "item" and nullable',
            listChildren.every((c) => c.name === 'item' && c.nullable), true);
    }
  }

  if (expect.key_values) {
    const kv = await rows(`SELECT decode(key) AS key, decode(value) AS value FROM parquet_kv_metadata(${quoted})`);
    for (const [key, value] of Object.entries(expect.key_values)) {
      check(`key-value entry ${key}`, kv.filter((r) => r.key === key).map((r) => r.value), [value]);
    }
  }

  if (expect.nulls) {
    const names = Object.keys(expect.nulls);
    const sql = `SELECT ${names.map((c, i) => `(count(*) - count(${ident(c)}))::INTEGER AS c${i}`).join(', ')} FROM t`;
    const [r] = await rows(sql);
    const actual = Object.fromEntries(names.map((c, i) => [c, r[`c${i}`]]));
    check('null counts', actual, expect.nulls);
  }

  for (const q of expect.queries ?? []) check(`query: ${q.sql}`, await rows(q.sql), q.rows);

  if (expect.rows_at) {
    const wanted = expect.rows_at.map((r) => r.row);
    const got = await rows(`SELECT * FROM read_parquet(${quoted}, file_row_number = true)
                            WHERE file_row_number IN (${wanted.join(',')}) ORDER BY file_row_number`);
    const byRow = new Map(got.map((r) => [Number(r.file_row_number), r]));
    for (const { row, values } of expect.rows_at) {
      const actual = byRow.get(row);
      if (actual) delete actual.file_row_number;
      check(`values of row ${row}`, actual ?? null, values);
    }
  }
} catch (e) {
  failures.push(e.message);
  console.log(`FAIL  DuckDB could not read ${file}: ${e.message}`);
}

if (failures.length > 0) {
  console.log(`check_parquet: ${failures.length} check(s) failed for ${file}`);
  process.exit(1);
}
console.log(`check_parquet: ${file} passed`);
