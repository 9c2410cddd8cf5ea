// Runs a page-runtime test program under node next to a small HTTP server on
// 127.0.0.1, whose address the program reads from QM_TEST_HTTP.
//   node page_test_server.cjs <test program .cjs>
'use strict';
const http = require('http');
const path = require('path');

const server = http.createServer((request, response) => {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    const body = Buffer.concat(chunks);
    if (request.url === '/echo') {
      response.writeHead(201, 'Created', {
        'X-Method': request.method,
        'X-Seen-Header': request.headers['x-custom'] || '',
      });
      response.end(body);
    } else if (request.url === '/binary') {
      response.writeHead(200, {'Content-Type': 'application/octet-stream'});
      response.end(Buffer.from([0, 1, 2, 255, 13, 10]));
    } else if (request.url === '/slow') {
      setTimeout(() => response.end('late'), 5000).unref();
    } else {
      response.writeHead(404, 'Not Found');
      response.end('{"message":"no such thing"}');
    }
  });
});

server.listen(0, '127.0.0.1', () => {
  process.env.QM_TEST_HTTP = 'http://127.0.0.1:' + server.address().port;
  server.unref();  // the test program decides when the process ends
  require(path.resolve(process.argv[2]));
});
