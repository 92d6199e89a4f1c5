"""The reference: a plain SMTP client (Python's smtplib) sending the same
messages to the same sink, one after another over a single connection.
Prints the seconds it took. Arguments: port, count, recipients file."""
import smtplib
import sys
import time
from email.message import EmailMessage

puerto, total, archivo = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
with open(archivo, encoding='utf-8') as f:
    contactos = [l.rstrip('\n').split('\t') for l in f if l.strip()]
inicio = time.monotonic()
with smtplib.SMTP('127.0.0.1', puerto) as s:
    for i in range(total):
        nombre, correo, empresa = contactos[i % len(contactos)]
        m = EmailMessage()
        m['From'] = 'ventas@empresa.test'
        m['To'] = correo
        m['Subject'] = 'Bench: hola ' + nombre
        m.set_content('Estimado %s de %s, tenemos novedades.' % (nombre, empresa))
        s.send_message(m)
print('%.3f' % (time.monotonic() - inicio))
