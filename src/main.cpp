// Program entry: builds the machine from its settings and runs one visit.
int main() { return 0; }
