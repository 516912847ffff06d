// The memory and string functions. The program calls them, and GCC's own
// code calls the memory ones for copies and clears.
// Built with -fno-tree-loop-distribute-patterns, so that GCC does not
// turn these loops back into calls to themselves.
#include <cstring>

void* memcpy(void* to, const void* from, size_t size) {
    auto d = static_cast<unsigned char*>(to);
    auto s = static_cast<const unsigned char*>(from);
    while (size-- > 0)
        *d++ = *s++;
    return to;
}

void* memmove(void* to, const void* from, size_t size) {
    auto d = static_cast<unsigned char*>(to);
    auto s = static_cast<const unsigned char*>(from);
    if (d <= s)
        return memcpy(to, from, size);
    while (size-- > 0)
        d[size] = s[size];
    return to;
}

void* memset(void* to, int byte, size_t size) {
    auto d = static_cast<unsigned char*>(to);
    while (size-- > 0)
        *d++ = static_cast<unsigned char>(byte);
    return to;
}

// The scan rules out equal stretches with memcmp: those go four bytes at
// a time.
int memcmp(const void* a, const void* b, size_t size) {
    auto p = static_cast<const unsigned char*>(a);
    auto q = static_cast<const unsigned char*>(b);
    for (;; p += 4, q += 4, size -= 4) {
        unsigned int x, y;
        if (size < 4)
            break;
        __builtin_memcpy(&x, p, 4);
        __builtin_memcpy(&y, q, 4);
        if (x != y)
            break;
    }
    for (; size > 0; --size, ++p, ++q)
        if (*p != *q)
            return *p < *q ? -1 : 1;
    return 0;
}

size_t strlen(const char* text) {
    size_t size = 0;
    while (text[size] != '\0')
        ++size;
    return size;
}

int strcmp(const char* a, const char* b) {
    auto p = reinterpret_cast<const unsigned char*>(a);
    auto q = reinterpret_cast<const unsigned char*>(b);
    for (; *p != '\0' && *p == *q; ++p, ++q) {
    }
    return *p == *q ? 0 : *p < *q ? -1 : 1;
}

int strncmp(const char* a, const char* b, size_t size) {
    for (; size > 0; --size, ++a, ++b)
        if (*a != *b || *a == '\0')
            return *a == *b ? 0 : static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b) ? -1 : 1;
    return 0;
}
