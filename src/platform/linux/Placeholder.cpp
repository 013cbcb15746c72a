// Providers land here.
