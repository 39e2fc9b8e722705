// Generates URL inputs from a fixed seed, parses each with Node's URL and prints one JSON line per input:
// {"input", "base"?, "href"?, "host"?, "hostname"?, "origin"?} (no "href" when Node refuses it).
// Usage: node node_urls.mjs [count] [seed]
const count = Number(process.argv[2] ?? 4000);
let state = Number(process.argv[3] ?? 20240917) >>> 0;

// xorshift32: the same seed gives the same inputs everywhere.
function next() {
  state ^= state << 13; state >>>= 0;
  state ^= state >>> 17;
  state ^= state << 5; state >>>= 0;
  return state;
}
const pick = (list) => list[next() % list.length];
const maybe = (p) => next() % 1000 < p * 1000;

const schemes = ['http', 'https', 'HTTPS', 'hTtP', 'ws', 'wss', 'ftp', 'file', 'sc', 'foo', 'git+ssh', 'data',
  'mailto', 'javascript', 'blob', 'about', 'vorlix'];
const hosts = ['example.com', 'EXAMPLE.COM', 'app.vorlix.de', 'vorlix.de', 'localhost', 'LOCALHOST', 'a.b.c.d.e',
  'host_name', 'ex-ample.com', '-lead.com', 'trail-.com', 'a..b', 'dot.', '127.0.0.1', '127.1', '127.0.1', '0x7f.1',
  '0x7F000001', '2130706433', '0177.0.0.1', '017700000001', '0x', '0x.0x.0', '1.2.3.4.5', '1.2.3.256', '256.1',
  '4294967295', '4294967296', '1.2.3.09', 'foo.09', '09', '1.0x', '0..1', '10.0.0.1', '192.168.1.5', '172.16.0.1',
  '172.31.255.255', '172.020.1.1', '169.254.169.254', '[::1]', '[0:0:0:0:0:0:0:1]', '[::]', '[1:2:3:4:5:6:7:8]',
  '[1::8]', '[1:0:0:2::3]', '[::ffff:1.2.3.4]', '[::1.2.3]', '[1::2::3]', '[::ffff:256.1.1.1]', '[FEDC:BA98::1]',
  '[0:0:1:0:0:0:0:0]', '[1:2:3:4:5:6:7:8:9]', '[::1', 'faß.de', 'bücher.example', 'xn--bcher-kva.example',
  'ＥＸＡＭＰＬＥ.com', '例え.テスト', 'ñandú.es', 'Ab%43.com', '%41.com', 'a%2eb', 'a%zz', 'a b', '', 'ex%00',
  'münchen.de', 'xn--mnchen-3ya.de', 'straße.de', 'ΣΊΣΥΦΟΣ.gr', 'a.b。c', '%E2%98%83.net', '☃.net',
  'host:name', 'h^st', 'h|st', 'h<st', 'x%25y', '1.1.1.1.', '0x100.1', 'a.0x1'];
const userinfos = ['', '', '', 'user@', 'user:pass@', 'u%40x:p@', '@', 'a:b:c@', 'us er:p ss@', 'ä:ö@', ':@', 'x@y@'];
const ports = ['', '', '', ':80', ':443', ':21', ':8080', ':0', ':00080', ':65535', ':65536', ':abc', ':', ':1a'];
const paths = ['', '/', '/a/b', '/a/./b/../c', '/%2e%2E/x', '/.%2e/y', '\\a\\b', '/a b', '/ä/ö', '/C:/x', '/C|/y',
  '/..', '/../..', '//double//slash', '/a/%zz', '/a/%2F/b', '/x/.', '/x/..', '/é?', '/{}`^|', '/p"q<r>', '/a/./',
  '/path/to/page'];
const queries = ['', '', '?', '?q=1', '?a b\'c', '?ä=ö', '?x#', '?%zz', '?q=<>"`'];
const fragments = ['', '', '#', '#f', '#a b`<', '#ä', '##', '#%20'];
const junk = ['', '', '', '', ' ', '\t', '\u0001', '\n'];
const bases = [null, null, 'https://app.vorlix.de/a/b/c?q#f', 'http://example.com/dir/file', 'file:///C:/dir/file',
  'file://host/share/x', 'sc://host/a/b', 'sc:opaque', 'about:blank', 'https://[::1]:8443/x/', 'data:text/plain,x',
  'ws://h:81/', 'foo:/a/b', 'http://u:p@h.example/p?q'];
const relatives = ['', '/abs/path', 'rel/path', '../up', './here/..', '?query', '#frag', '//other.host/p',
  '\\\\back\\slash', '\\abs', 'C|/x', '/C:/y', '..', '.', '//', '///triple', 'a:b', 'http:rel', 'https:/abs',
  'http://x/y', 'file:rel', '  padded  ', 'sp ace', '%2e%2e/x', 'ä', '?ä#ö', '//[::1]:99/z', '//u@h:1/'];

function absolute() {
  const scheme = pick(schemes);
  let s = pick(junk) + scheme + ':';
  if (scheme === 'data' || scheme === 'mailto' || scheme === 'javascript' || (scheme === 'sc' && maybe(0.3))) {
    s += pick(['text/plain,hello', 'x@y.z', 'alert(1)', ' space ', 'a\\b', 'ä']) + pick(queries) + pick(fragments);
    return s;
  }
  if (scheme === 'blob') {
    return s + pick(['https://', 'http://', 'file://', 'sc://']) + pick(hosts) + pick(ports) + pick(paths);
  }
  s += pick(['//', '//', '//', '/', '', '\\\\', '///', '/\\']);
  s += pick(userinfos) + pick(hosts) + pick(ports) + pick(paths) + pick(queries) + pick(fragments) + pick(junk);
  return s;
}

for (let i = 0; i < count; ++i) {
  let input, base = null;
  if (maybe(0.35)) {
    base = pick(bases.filter((b) => b !== null));
    input = pick(junk) + pick(relatives) + (maybe(0.3) ? pick(queries) : '') + (maybe(0.3) ? pick(fragments) : '');
  } else {
    input = absolute();
  }
  const line = { input };
  if (base !== null) line.base = base;
  try {
    const u = base === null ? new URL(input) : new URL(input, base);
    line.href = u.href;
    line.host = u.host;
    line.hostname = u.hostname;
    line.origin = u.origin;
  } catch (e) {
    // refused
  }
  process.stdout.write(JSON.stringify(line) + '\n');
}
