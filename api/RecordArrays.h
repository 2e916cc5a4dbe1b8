#pragma once

#include "api/Json.h"
#include "api/Library.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

// The record-function families as templates: zeroing, NULL-terminated
// pointer arrays of heap records, copies made through a record's JSON
// writer and reader, and clearing of texts and list containers.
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

// Appends an element the caller made; the array may move. Leaves the
// array as it was when it cannot grow.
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

// Copies go through the record's JSON writer and reader, so a copy carries
// exactly what a round trip through the server's form carries; a record the
// writer cannot write comes back zeroed. The per-type records are written
// as a one-member object keyed by their type; their reader takes that
// member.
enum class JsonShape { kRecord, kKeyedByType };

template <typename T>
T* copyThroughJson(const T* record, JsonPtr (*write)(const T*), void (*read)(const cJSON*, T*),
    JsonShape shape = JsonShape::kRecord)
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
    const cJSON* source = parsed && shape == JsonShape::kKeyedByType ? parsed->child : parsed.get();
    if (source)
        read(source, copy);
    return copy;
}

inline void freeTexts(std::initializer_list<char**> fields)
{
    for (char** field : fields)
        freeText(field);
}

// The list containers: their items, their entity tag, then zeroes.
template <typename Container, typename Element>
void clearContainer(Container* container, void (*freeItems)(Element**))
{
    if (!container)
        return;
    freeItems(container->items);
    freeText(&container->etag);
    zero(container);
}

}
