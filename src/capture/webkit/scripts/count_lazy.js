// Counts the images a page loads only when they come near the view: marked to load lazily, or
// waiting for a script to give them their source (the usual data-src conventions), and images
// still on their way.
return document.querySelectorAll('img[loading=lazy i], iframe[loading=lazy i], img[data-src], img[data-srcset], source[data-srcset], img[data-lazy-src], img.lazyload, img.lazy').length + [...document.images].filter(i => !i.complete).length;
