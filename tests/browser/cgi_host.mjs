// A minimal web server that runs one bbs.cgi as a CGI program, for comparing two builds side by
// side without a web server each: every request runs the program with the CGI variables a
// server sets, and its header lines and body are passed on.
import { spawn } from 'node:child_process';
import http from 'node:http';
import { dirname } from 'node:path';

const RUN_MS = 10_000; // a program run that takes longer is ended and answered 502

// Runs program (the absolute path of a bbs.cgi in its board directory) for one request.
function runCgi(program, req, body) {
  const url = new URL(req.url, 'http://127.0.0.1');
  const env = {
    PATH: '/usr/bin:/bin',
    GATEWAY_INTERFACE: 'CGI/1.1',
    SERVER_PROTOCOL: 'HTTP/1.1',
    SERVER_SOFTWARE: 'cgi_host',
    SERVER_NAME: '127.0.0.1',
    SERVER_PORT: String(req.socket.localPort),
    REQUEST_METHOD: req.method,
    SCRIPT_NAME: url.pathname,
    SCRIPT_FILENAME: program,
    QUERY_STRING: url.search.slice(1),
    REMOTE_ADDR: '127.0.0.1',
    ...(req.headers['content-type'] ? { CONTENT_TYPE: req.headers['content-type'] } : {}),
    ...(body.length ? { CONTENT_LENGTH: String(body.length) } : {}),
    ...(req.headers.cookie ? { HTTP_COOKIE: req.headers.cookie } : {}),
    ...(req.headers['user-agent'] ? { HTTP_USER_AGENT: req.headers['user-agent'] } : {}),
    ...(req.headers['if-none-match'] ? { HTTP_IF_NONE_MATCH: req.headers['if-none-match'] } : {}),
  };
  return new Promise((resolve, reject) => {
    const child = spawn(program, [], { cwd: dirname(program), env, timeout: RUN_MS });
    const out = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.resume();
    child.on('error', reject);
    child.stdin.on('error', () => {}); // a GET's program never reads its input
    child.on('close', () => resolve(Buffer.concat(out)));
    child.stdin.end(body);
  });
}

// Splits a CGI answer into its status, header lines and body.
function parseAnswer(bytes) {
  let end = bytes.indexOf('\n\n');
  let skip = 2;
  const crlf = bytes.indexOf('\r\n\r\n');
  if (crlf >= 0 && (end < 0 || crlf < end)) [end, skip] = [crlf, 4];
  if (end < 0) return { status: 502, headers: [], body: bytes };
  let status = 200;
  const headers = [];
  for (const line of bytes.subarray(0, end).toString('latin1').split(/\r?\n/)) {
    const colon = line.indexOf(':');
    if (colon < 0) continue;
    const [name, value] = [line.slice(0, colon).trim(), line.slice(colon + 1).trim()];
    if (name.toLowerCase() === 'status') status = parseInt(value, 10);
    else headers.push([name, value]);
  }
  return { status, headers, body: bytes.subarray(end + skip) };
}

// Serves program at http://127.0.0.1:PORT/bbs.cgi; resolves with { base, close }.
export async function cgiHost(program) {
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (d) => chunks.push(d));
    req.on('end', async () => {
      try {
        const answer = parseAnswer(await runCgi(program, req, Buffer.concat(chunks)));
        res.writeHead(answer.status, answer.headers.flat());
        res.end(answer.body);
      } catch (err) {
        res.writeHead(502);
        res.end(String(err));
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}/bbs.cgi`,
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
