// Text composed piece by piece into a fixed buffer, never past its end,
// whatever the values print as.
#ifndef PLIM_PUBLISH_BOUNDED_TEXT_H
#define PLIM_PUBLISH_BOUNDED_TEXT_H

#include <cstdarg>
#include <cstdio>

class BoundedText {
 public:
  BoundedText(char* buf, int size) : buf_(buf), size_(size) { buf_[0] = '\0'; }

  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    int room = size_ - len_;
    if (room <= 1) {
      cut_ = true;
      return;
    }
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf_ + len_, static_cast<size_t>(room), format, ap);
    va_end(ap);
    if (n < 0) {
      buf_[len_] = '\0';
      cut_ = true;
      return;
    }
    if (n >= room) {
      cut_ = true;
      len_ = size_ - 1;
    } else {
      len_ += n;
    }
  }

  int Length() const { return len_; }
  // Something did not fit and was cut.
  bool Cut() const { return cut_; }

 private:
  char* buf_;
  int size_;
  int len_ = 0;
  bool cut_ = false;
};

#endif
