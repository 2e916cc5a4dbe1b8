#pragma once

#include "api/Json.h"

#include <cstdlib>
#include <cstring>

// The record-function families as templates: zeroing, NULL-terminated
// pointer arrays of heap records, and copies made through a record's JSON
// writer and reader.
namespace razozev::records {

template <typename T>
void zero(T* record)
{
    if (record)
        std::memset(record, 0, sizeof(T));
}

template <typename T>
size_t countOf(T** array)
{
    size_t count = 0;
    while (array && array[count])
        ++count;
    return count;
}

// The array may move; it stays as it was when it cannot grow.
template <typename T>
bool appendElement(T**& array, T* element)
{
    const size_t count = countOf(array);
    auto grown = static_cast<T**>(std::realloc(array, (count + 2) * sizeof(T*)));
    if (!grown)
        return false;
    grown[count] = element;
    grown[count + 1] = nullptr;
    array = grown;
    return true;
}

template <typename T>
T** appendCopy(T** array, const T* record, T* (*copy)(const T*), void (*clear)(T*))
{
    if (!record)
        return array;
    T* element = copy(record);
    if (element && !appendElement(array, element)) {
        clear(element);
        std::free(element);
    }
    return array;
}

template <typename T>
void freeArray(T** array, void (*clear)(T*))
{
    if (!array)
        return;
    for (size_t i = 0; array[i]; ++i) {
        clear(array[i]);
        std::free(array[i]);
    }
    std::free(array);
}

// A copy carries exactly what a round trip through the server's form
// carries; a record the writer cannot write comes back zeroed.
template <typename T>
T* copyThroughJson(const T* record, JsonPtr (*write)(const T*), void (*read)(const cJSON*, T*))
{
    if (!record)
        return nullptr;
    auto copy = static_cast<T*>(std::calloc(1, sizeof(T)));
    if (!copy)
        return nullptr;
    JsonPtr written = write(record);
    if (!written)
        return copy;
    JsonPtr parsed = parseJson(printJson(written.get()).c_str());
    if (parsed)
        read(parsed.get(), copy);
    return copy;
}

}
