#pragma once

#include "api/Json.h"

#include <cstdlib>

// Member and list helpers the record readers and writers share on top of
// the member reading rules of Json.h.
namespace razozev::json {

// The first member of that name without regard to case; NULL when `object`
// is not an object.
inline const cJSON* member(const cJSON* object, const char* name)
{
    return cJSON_IsObject(object) ? cJSON_GetObjectItem(object, name) : nullptr;
}

inline void addBool(cJSON* object, const char* name, ROZBool value)
{
    cJSON_AddItemToObject(object, name, cJSON_CreateBool(value != 0));
}

inline void addReal(cJSON* object, const char* name, double value)
{
    cJSON_AddItemToObject(object, name, cJSON_CreateNumber(value));
}

// Left out when the array is NULL or has no element.
inline void addStrings(cJSON* object, const char* name, char** array)
{
    if (!array || !array[0])
        return;
    cJSON* list = cJSON_CreateArray();
    for (size_t i = 0; array[i]; ++i)
        cJSON_AddItemToArray(list, cJSON_CreateString(array[i]));
    cJSON_AddItemToObject(object, name, list);
}

// A NULL list is left out, or written as [] when `emptyWhenNull`.
template <typename T>
void addRecords(cJSON* object, const char* name, T** items, JsonPtr (*write)(const T*), bool emptyWhenNull = false)
{
    if (!items && !emptyWhenNull)
        return;
    cJSON* list = cJSON_CreateArray();
    for (size_t i = 0; items && items[i]; ++i) {
        JsonPtr item = write(items[i]);
        cJSON_AddItemToArray(list, item ? item.release() : cJSON_CreateObject());
    }
    cJSON_AddItemToObject(object, name, list);
}

// One zeroed element per child, read by `read`; NULL for a missing node or
// one without children.
template <typename T>
T** readRecords(const cJSON* list, void (*read)(const cJSON*, T*))
{
    if (!list || !list->child)
        return nullptr;
    size_t count = 0;
    for (const cJSON* child = list->child; child; child = child->next)
        ++count;
    auto items = static_cast<T**>(std::calloc(count + 1, sizeof(T*)));
    if (!items)
        return nullptr;
    size_t index = 0;
    for (const cJSON* child = list->child; child; child = child->next) {
        auto item = static_cast<T*>(std::calloc(1, sizeof(T)));
        if (!item)
            break;
        items[index++] = item;
        read(child, item);
    }
    return items;
}

}
