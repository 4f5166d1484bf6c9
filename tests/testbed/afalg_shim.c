// SPDX-License-Identifier: Apache-2.0
/*
 * Stands in for the kernel's AF_ALG crypto sockets where the kernel lacks them, so that
 * btvirt can create its LE controllers. btvirt opens an AF_ALG socket, binds it to a
 * cipher, sets a key and accepts an operation socket while it sets a controller up;
 * nothing in these tests pairs or encrypts, so no cipher is ever run. Each AF_ALG socket
 * is a plain AF_UNIX socket here, and bind, setsockopt and accept on it succeed.
 *
 * Load it with LD_PRELOAD, and only where socket(AF_ALG, ...) fails.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef AF_ALG
#define AF_ALG 38
#endif

enum { kMaxTrackedFd = 65536 };
static unsigned char stand_in[kMaxTrackedFd];

static int is_stand_in(int fd) { return fd >= 0 && fd < kMaxTrackedFd && stand_in[fd]; }

static void *next_symbol(const char *name) { return dlsym(RTLD_NEXT, name); }

static int new_stand_in(int type_flags) {
  int (*real_socket)(int, int, int) = (int (*)(int, int, int))next_symbol("socket");
  int fd = real_socket(AF_UNIX, SOCK_SEQPACKET | (type_flags & (SOCK_CLOEXEC | SOCK_NONBLOCK)), 0);
  if (fd >= 0 && fd < kMaxTrackedFd) stand_in[fd] = 1;
  return fd;
}

int socket(int domain, int type, int protocol) {
  if (domain == AF_ALG) return new_stand_in(type);
  int (*real_socket)(int, int, int) = (int (*)(int, int, int))next_symbol("socket");
  return real_socket(domain, type, protocol);
}

int bind(int fd, const struct sockaddr *addr, socklen_t len) {
  if (is_stand_in(fd)) return 0;
  int (*real_bind)(int, const struct sockaddr *, socklen_t) =
      (int (*)(int, const struct sockaddr *, socklen_t))next_symbol("bind");
  return real_bind(fd, addr, len);
}

int setsockopt(int fd, int level, int name, const void *value, socklen_t len) {
  if (is_stand_in(fd)) return 0;
  int (*real_setsockopt)(int, int, int, const void *, socklen_t) =
      (int (*)(int, int, int, const void *, socklen_t))next_symbol("setsockopt");
  return real_setsockopt(fd, level, name, value, len);
}

int accept4(int fd, struct sockaddr *addr, socklen_t *len, int flags) {
  if (is_stand_in(fd)) return new_stand_in(flags);
  int (*real_accept4)(int, struct sockaddr *, socklen_t *, int) =
      (int (*)(int, struct sockaddr *, socklen_t *, int))next_symbol("accept4");
  return real_accept4(fd, addr, len, flags);
}

int accept(int fd, struct sockaddr *addr, socklen_t *len) {
  if (is_stand_in(fd)) return new_stand_in(0);
  int (*real_accept)(int, struct sockaddr *, socklen_t *) =
      (int (*)(int, struct sockaddr *, socklen_t *))next_symbol("accept");
  return real_accept(fd, addr, len);
}

int close(int fd) {
  if (fd >= 0 && fd < kMaxTrackedFd) stand_in[fd] = 0;
  int (*real_close)(int) = (int (*)(int))next_symbol("close");
  return real_close(fd);
}
