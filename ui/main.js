// Entry module of the page.
