// Gives every element matching `selector` `value` for `property`, marked important so that the
// page's own rules do not win; answers how many elements it matched. A selector that is no
// selector throws, naming it.
const found = document.querySelectorAll(selector);
for (const element of found) element.style.setProperty(property, value, 'important');
return found.length;
