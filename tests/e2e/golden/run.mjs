// One scripted day against a binary, read back as a record.
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { correrDia, DIA, HORA_DE_PRUEBA } from './day.mjs';
import { leerBase, leerArchivos, normalizadorDeReloj, registro } from './record.mjs';

// Runs the day with the server's clock starting at `hora` and gives
// { leer(claves) → record, respuestas }; the server's folder is removed
// once read.
export async function diaRegistrado(bin, { hora = HORA_DE_PRUEBA } = {}) {
  const { dir, respuestas } = await correrDia(bin, { hora });
  try {
    const base = leerBase(join(dir, 'data', 'empresa.sqlite3'));
    const archivos = leerArchivos(dir, [
      'data/empresa.sqlite3', // read table by table above
      'data/empresa.sqlite3-wal', 'data/empresa.sqlite3-shm', // SQLite's own working files of that database
      'logs/kovra2.log', // diagnostics: each line names the source file and line that wrote it
    ]);
    const reloj = normalizadorDeReloj(DIA, hora);
    return { respuestas, leer: (claves = {}) => registro({ base, respuestas, archivos, reloj, claves }) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
