/* Pellan: the foundation objects of the Tonivex platform layer. */
#ifndef PELLAN_PELLAN_H
#define PELLAN_PELLAN_H

#include <Pellan/PlBase.h>
#include <Pellan/PlString.h>
#include <Pellan/PlCollections.h>
#include <Pellan/PlPreferences.h>
#include <Pellan/PlRunLoop.h>
#include <Pellan/PlURL.h>
#include <Pellan/PlPropertyList.h>
#include <Pellan/PlDate.h>
#include <Pellan/PlBundle.h>

#endif
