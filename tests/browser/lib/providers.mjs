// A fake of the messaging and payment providers on 127.0.0.1: MSpace's send
// address, Paystack and PayPal, answering as their services do. The engine
// reaches Paystack and PayPal here through ZAVORA_PROVIDER_BASE, MSpace
// through the `mspaceEndpoint` setting. `requests` records every call.
import http from 'node:http';

export const PAYPAL_ORDER = '5O190127TN364715T';
// Verifies a payment answers pending before it answers paid.
const PENDING_CHECKS = 2;

export async function startProviders() {
  const requests = [];
  const checks = new Map();
  const server = http.createServer((req, res) => {
    let text = '';
    req.on('data', (c) => { text += c; });
    req.on('end', () => {
      let body = null;
      try { body = JSON.parse(text); } catch { body = text; }
      requests.push({ method: req.method, path: req.url, headers: req.headers, body });
      const send = (status, answer) => { res.writeHead(status, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(answer)); };
      const url = new URL(req.url, 'http://x');
      const seen = (key) => { const n = (checks.get(key) || 0) + 1; checks.set(key, n); return n; };
      if (url.pathname === '/smsapi/v2/sendtext') {
        const to = String(body && body.recipient || '').split(',');
        return send(200, { message: to.map((r) => ({ recipient: r, status: 111, messageId: 'm-' + r })) });
      }
      if (url.pathname === '/charge') return send(200, { status: true, data: { reference: body.reference, status: 'send_otp' } });
      if (url.pathname === '/transaction/initialize') return send(200, { status: true, data: { authorization_url: `https://checkout.paystack.example/${body.reference}` } });
      const verify = url.pathname.match(/^\/transaction\/verify\/(.+)$/);
      if (verify) {
        const ref = decodeURIComponent(verify[1]);
        const charge = requests.find((r) => r.body && r.body.reference === ref);
        const paid = seen(ref) > PENDING_CHECKS;
        return send(200, { status: true, data: { reference: ref, status: paid ? 'success' : 'ongoing', amount: charge ? charge.body.amount : 0, gateway_response: paid ? 'Approved' : 'Waiting for the customer' } });
      }
      if (url.pathname === '/v1/oauth2/token') return send(200, { access_token: 'fake-paypal-token', token_type: 'Bearer' });
      if (url.pathname === '/v2/checkout/orders' && req.method === 'POST') {
        return send(201, { id: PAYPAL_ORDER, status: 'CREATED', links: [{ rel: 'approve', href: `https://www.paypal.example/checkoutnow?token=${PAYPAL_ORDER}` }] });
      }
      if (url.pathname === `/v2/checkout/orders/${PAYPAL_ORDER}`) return send(200, { id: PAYPAL_ORDER, status: seen(PAYPAL_ORDER) > PENDING_CHECKS ? 'APPROVED' : 'CREATED' });
      if (url.pathname === `/v2/checkout/orders/${PAYPAL_ORDER}/capture`) return send(201, { id: PAYPAL_ORDER, status: 'COMPLETED' });
      send(404, { error: 'not faked' });
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, requests, close: () => new Promise((resolve) => server.close(resolve)) };
}
