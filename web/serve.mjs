// Serves a folder of static files on localhost: node web/serve.mjs FOLDER [PORT]
// (port 0 picks a free one). Prints the address, then serves until stopped.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';

const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.voc': 'application/octet-stream', '.png': 'image/png',
};
const root = path.resolve(process.argv[2] || '.');
const port = Number(process.argv[3] || 8022);

const server = createServer(async (request, response) => {
  const url = new URL(request.url, 'http://localhost');
  let name = path.normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, '');
  if (name.endsWith('/')) name += 'index.html';
  const file = path.join(root, name);
  if (!file.startsWith(root + path.sep)) {
    response.writeHead(403).end();
    return;
  }
  try {
    const body = await readFile(file);
    response.writeHead(200, {
      'Content-Type': types[path.extname(file)] || 'application/octet-stream',
      'Cache-Control': 'no-cache',
    });
    response.end(body);
  } catch {
    response.writeHead(404).end('not found');
  }
});
server.listen(port, '127.0.0.1', () => {
  console.log(`http://127.0.0.1:${server.address().port}/`);
});
