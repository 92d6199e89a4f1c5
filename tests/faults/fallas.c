/* Disk faults on demand, for the end-to-end checks only: loaded with
 * LD_PRELOAD into the server under test, never linked into kovra2.
 *
 * KOVRA_FALLAS names a control file the test writes (and may rewrite while
 * the server runs). One line per fault (up to eight, each with its own
 * count; the first line whose call fails decides):
 *
 *     <fragment> <call> <from> <errno> [<times>]
 *
 *   fragment  part of the file's path that selects it ("-wal", "journal",
 *             "auditoria", "uploads", "respaldos", or the database's name)
 *   call      write | fsync | create | rename
 *   from      the Nth matching call (counted from 1 after the line was
 *             written) is the first to fail
 *   errno     ENOSPC | EIO, or one of two actions instead of a failure:
 *             PAUSA  each matching call from then on waits <times>
 *                    milliseconds and then goes through (a slow disk);
 *             KILL   the process is killed with SIGKILL at that call,
 *                    before it happens (a kill -9 at a chosen point)
 *   times     how many calls fail from then on; 0 or missing: every one,
 *             the way a full disk stays full until someone frees space
 *
 * rename covers rename, renameat and renameat2 and matches the old name. A
 * directory's fsync matches its path without a trailing slash.
 *
 * An empty or missing file means no faults. The counter starts again each
 * time the file's content changes, so a test clears the fault by emptying
 * the file, without restarting the server.
 *
 * write covers write, pwrite, pwrite64, writev and pwritev; fsync covers
 * fsync and fdatasync; create covers open/openat with O_CREAT. The control
 * file is read with raw system calls so that reading it is never itself
 * counted or failed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum llamada { L_NINGUNA, L_WRITE, L_FSYNC, L_CREATE, L_RENAME };
enum { PAUSA = -1, MATAR = -2 };

static pthread_mutex_t cerrojo = PTHREAD_MUTEX_INITIALIZER;
struct regla {
  char fragmento[256];
  enum llamada llamada;
  long desde, veces, vistas;
  int errnoFalla;
};
enum { MAX_REGLAS = 8 };
static struct regla reglas[MAX_REGLAS];
static int nReglas;
static struct timespec marcaLeida;
static off_t tamanoLeido = -1;
static ino_t inodoLeido;

/* One line of the control file into `r`; 0 when it is not a fault. */
static int leerRegla(const char* linea, struct regla* r) {
  char frag[256], llam[32], err[32];
  long d = 0, v = 0;
  int campos = sscanf(linea, "%255s %31s %ld %31s %ld", frag, llam, &d, err, &v);
  if (campos < 4 || d < 1) return 0;
  enum llamada l = strcmp(llam, "write") == 0 ? L_WRITE
                   : strcmp(llam, "fsync") == 0 ? L_FSYNC
                   : strcmp(llam, "create") == 0 ? L_CREATE
                   : strcmp(llam, "rename") == 0 ? L_RENAME
                                                 : L_NINGUNA;
  int e = strcmp(err, "ENOSPC") == 0 ? ENOSPC
          : strcmp(err, "EIO") == 0  ? EIO
          : strcmp(err, "PAUSA") == 0 ? PAUSA
          : strcmp(err, "KILL") == 0  ? MATAR
                                      : 0;
  if (l == L_NINGUNA || e == 0) return 0;
  strcpy(r->fragmento, frag);
  r->llamada = l;
  r->desde = d;
  r->veces = campos >= 5 ? v : 0;
  r->vistas = 0;
  r->errnoFalla = e;
  return 1;
}

/* Re-reads the control file when it changed; caller holds the lock. */
static void refrescar(void) {
  const char* ruta = getenv("KOVRA_FALLAS");
  struct stat st;
  if (ruta == NULL || syscall(SYS_newfstatat, AT_FDCWD, ruta, &st, 0) != 0) {
    nReglas = 0;
    tamanoLeido = -1;
    return;
  }
  if (st.st_size == tamanoLeido && st.st_ino == inodoLeido && st.st_mtim.tv_sec == marcaLeida.tv_sec &&
      st.st_mtim.tv_nsec == marcaLeida.tv_nsec)
    return;
  tamanoLeido = st.st_size;
  inodoLeido = st.st_ino;
  marcaLeida = st.st_mtim;
  nReglas = 0;
  char texto[2048];
  int fd = (int)syscall(SYS_openat, AT_FDCWD, ruta, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  long n = syscall(SYS_read, fd, texto, sizeof texto - 1);
  syscall(SYS_close, fd);
  if (n <= 0) return;
  texto[n] = '\0';
  for (char* linea = texto; linea != NULL && nReglas < MAX_REGLAS;) {
    char* fin = strchr(linea, '\n');
    if (fin != NULL) *fin = '\0';
    if (leerRegla(linea, &reglas[nReglas])) ++nReglas;
    linea = fin != NULL ? fin + 1 : NULL;
  }
}

/* The errno this call must fail with, or 0 to let it through (after the
 * pause, or never: killed). Every line that matches the call counts it. */
static int decidir(enum llamada l, const char* ruta) {
  pthread_mutex_lock(&cerrojo);
  refrescar();
  int e = 0;
  long pausaMs = 0;
  for (int i = 0; i < nReglas; ++i) {
    struct regla* r = &reglas[i];
    if (r->llamada != l || ruta == NULL || strstr(ruta, r->fragmento) == NULL) continue;
    ++r->vistas;
    if (r->errnoFalla == PAUSA) {
      if (r->vistas >= r->desde && r->veces > pausaMs) pausaMs = r->veces;
    } else if (e == 0 && r->vistas >= r->desde && (r->veces <= 0 || r->vistas < r->desde + r->veces)) {
      e = r->errnoFalla;
    }
  }
  pthread_mutex_unlock(&cerrojo);
  if (e == MATAR) syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
  if (pausaMs > 0) {
    struct timespec t = {pausaMs / 1000, (pausaMs % 1000) * 1000000L};
    syscall(SYS_nanosleep, &t, NULL);
  }
  return e;
}

static int decidirFd(enum llamada l, int fd) {
  char enlace[64], ruta[4096];
  snprintf(enlace, sizeof enlace, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(enlace, ruta, sizeof ruta - 1);
  if (n <= 0) return 0;
  ruta[n] = '\0';
  return decidir(l, ruta);
}

#define SIGUIENTE(nombre) \
  static __typeof__(&nombre) real_##nombre; \
  if (!real_##nombre) real_##nombre = (__typeof__(&nombre))dlsym(RTLD_NEXT, #nombre)

#define FALLAR_SI(cond_errno) \
  do { int e_ = (cond_errno); if (e_) { errno = e_; return -1; } } while (0)

ssize_t write(int fd, const void* b, size_t n) {
  SIGUIENTE(write);
  if (fd > 2) FALLAR_SI(decidirFd(L_WRITE, fd));
  return real_write(fd, b, n);
}

ssize_t pwrite(int fd, const void* b, size_t n, off_t o) {
  SIGUIENTE(pwrite);
  FALLAR_SI(decidirFd(L_WRITE, fd));
  return real_pwrite(fd, b, n, o);
}

ssize_t pwrite64(int fd, const void* b, size_t n, off64_t o) {
  SIGUIENTE(pwrite64);
  FALLAR_SI(decidirFd(L_WRITE, fd));
  return real_pwrite64(fd, b, n, o);
}

ssize_t writev(int fd, const struct iovec* v, int c) {
  SIGUIENTE(writev);
  if (fd > 2) FALLAR_SI(decidirFd(L_WRITE, fd));
  return real_writev(fd, v, c);
}

ssize_t pwritev(int fd, const struct iovec* v, int c, off_t o) {
  SIGUIENTE(pwritev);
  FALLAR_SI(decidirFd(L_WRITE, fd));
  return real_pwritev(fd, v, c, o);
}

int fsync(int fd) {
  SIGUIENTE(fsync);
  FALLAR_SI(decidirFd(L_FSYNC, fd));
  return real_fsync(fd);
}

int fdatasync(int fd) {
  SIGUIENTE(fdatasync);
  FALLAR_SI(decidirFd(L_FSYNC, fd));
  return real_fdatasync(fd);
}

int rename(const char* viejo, const char* nuevo) {
  SIGUIENTE(rename);
  FALLAR_SI(decidir(L_RENAME, viejo));
  return real_rename(viejo, nuevo);
}

int renameat(int d1, const char* viejo, int d2, const char* nuevo) {
  SIGUIENTE(renameat);
  FALLAR_SI(decidir(L_RENAME, viejo));
  return real_renameat(d1, viejo, d2, nuevo);
}

int renameat2(int d1, const char* viejo, int d2, const char* nuevo, unsigned int flags) {
  SIGUIENTE(renameat2);
  FALLAR_SI(decidir(L_RENAME, viejo));
  return real_renameat2(d1, viejo, d2, nuevo, flags);
}

int open(const char* ruta, int flags, ...) {
  SIGUIENTE(open);
  mode_t modo = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    modo = (mode_t)va_arg(ap, int);
    va_end(ap);
    FALLAR_SI(decidir(L_CREATE, ruta));
  }
  return real_open(ruta, flags, modo);
}

int open64(const char* ruta, int flags, ...) {
  SIGUIENTE(open64);
  mode_t modo = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    modo = (mode_t)va_arg(ap, int);
    va_end(ap);
    FALLAR_SI(decidir(L_CREATE, ruta));
  }
  return real_open64(ruta, flags, modo);
}

int openat(int dirfd, const char* ruta, int flags, ...) {
  SIGUIENTE(openat);
  mode_t modo = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    modo = (mode_t)va_arg(ap, int);
    va_end(ap);
    FALLAR_SI(decidir(L_CREATE, ruta));
  }
  return real_openat(dirfd, ruta, flags, modo);
}
