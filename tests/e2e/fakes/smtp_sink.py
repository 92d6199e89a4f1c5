"""A real SMTP server (Debian's aiosmtpd) on 127.0.0.1 for the end-to-end
tests. Every accepted message is written to the given folder as one JSON file
(envelope sender, recipients, the raw message, whether the session was
encrypted and authenticated); the recipients named with --rechazar are
refused with 550 at RCPT.

    /usr/bin/python3 smtp_sink.py --puerto N --carpeta DIR [--rechazar a@x,b@y]
        [--starttls CERT KEY] [--smtps CERT KEY] [--usuario U --clave C]

It prints "LISTO <port>" once it accepts connections and runs until killed.
"""
import argparse
import json
import os
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--puerto', type=int, required=True)
    p.add_argument('--carpeta', required=True)
    p.add_argument('--rechazar', default='')
    p.add_argument('--starttls', nargs=2, metavar=('CERT', 'KEY'))
    p.add_argument('--smtps', nargs=2, metavar=('CERT', 'KEY'))
    p.add_argument('--usuario')
    p.add_argument('--clave')
    a = p.parse_args()
    rechazados = {x.strip().lower() for x in a.rechazar.split(',') if x.strip()}
    os.makedirs(a.carpeta, exist_ok=True)
    cuenta = [0]
    lock = threading.Lock()

    class Sumidero:
        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address.lower() in rechazados:
                return '550 5.1.1 buzon inexistente'
            envelope.rcpt_tos.append(address)
            return '250 OK'

        async def handle_DATA(self, server, session, envelope):
            with lock:
                cuenta[0] += 1
                n = cuenta[0]
            datos = {
                'from': envelope.mail_from,
                'to': envelope.rcpt_tos,
                'data': envelope.original_content.decode('utf-8', 'replace'),
                'tls': session.ssl is not None,
                'auth': bool(session.authenticated),
            }
            tmp = os.path.join(a.carpeta, '.%06d.tmp' % n)
            with open(tmp, 'w', encoding='utf-8') as f:
                json.dump(datos, f)
            os.rename(tmp, os.path.join(a.carpeta, '%06d.json' % n))
            return '250 Message accepted for delivery'

    def autenticar(server, session, envelope, mechanism, auth_data):
        ok = (auth_data.login.decode() == a.usuario and auth_data.password.decode() == a.clave)
        return AuthResult(success=ok, handled=False)

    params = {}
    if a.starttls:
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(a.starttls[0], a.starttls[1])
        params['tls_context'] = ctx
        params['require_starttls'] = False
    if a.usuario:
        params['authenticator'] = autenticar
        params['auth_require_tls'] = False
    ssl_context = None
    if a.smtps:
        ssl_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ssl_context.load_cert_chain(a.smtps[0], a.smtps[1])
    c = Controller(Sumidero(), hostname='127.0.0.1', port=a.puerto, ssl_context=ssl_context,
                   server_hostname='127.0.0.1', decode_data=False, **params)
    c.start()
    print('LISTO %d' % a.puerto, flush=True)
    try:
        threading.Event().wait()
    finally:
        c.stop()


if __name__ == '__main__':
    sys.exit(main())
