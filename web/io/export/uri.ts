// Addresses written into export files must be valid URIs.

// edge controls and blanks, and tabs or line breaks inside, are read as a browser reads them
// eslint-disable-next-line no-control-regex
const EDGES = /^[\u0000-\u0020]+|[\u0000-\u0020]+$/g
const TABS_AND_BREAKS = /[\t\n\r]/g
const NOT_URI = /[^A-Za-z0-9\-._~:/?#[\]@!$&'()*+,;=%]|%(?![0-9A-Fa-f]{2})/gu

/** The address as a valid URI: characters a URI cannot hold are percent-encoded (UTF-8). */
export function uriText(address: string): string {
  return address.replace(TABS_AND_BREAKS, '').replace(EDGES, '').replace(NOT_URI, (c) => encodeURIComponent(c))
}
