"""Fixtures of the network tests: the Windows client that runs the network
operations, and servers beside the configured one. Test modules import the
fixtures they use by name."""
import socket
from types import SimpleNamespace

import pytest

from conftest import BUILD_DIR, wine_environment
from distribution_server import DistributionServer
from network_client import NetworkClient


@pytest.fixture(scope="module")
def network_client():
    client = NetworkClient(BUILD_DIR / "test-programs" / "network_client.exe", wine_environment())
    yield client
    client.close()


def _free_port(host="127.0.0.1") -> int:
    with socket.socket() as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


@pytest.fixture(scope="module")
def _extra_servers(test_certificates):
    servers = SimpleNamespace(
        # Another trusted https address (reached as "localhost").
        alt=DistributionServer(_free_port(), test_certificates.server),
        # Plain http on loopback, for development builds.
        plain=DistributionServer(_free_port(), None),
        # Plain http on a loopback address that is not one of the trusted names.
        other_host=DistributionServer(_free_port("127.0.0.2"), None, "127.0.0.2"),
        # https with a certificate that nothing trusts.
        untrusted_tls=DistributionServer(_free_port(), test_certificates.untrusted),
    )
    for server in vars(servers).values():
        server.start()
    servers.closed_port = _free_port()
    yield servers
    for server in vars(servers).values():
        if isinstance(server, DistributionServer):
            server.stop()


@pytest.fixture
def own_server(test_certificates):
    """Starts an HTTPS server of the test's own on a port of its own, as
    often as called; each is stopped (and what it holds let go) after the
    test."""
    started = []

    def start():
        server = DistributionServer(_free_port(), test_certificates.server).start()
        started.append(server)
        return server
    yield start
    for server in started:
        server.stop()


@pytest.fixture
def servers(distribution_server, _extra_servers):
    """main: the configured server; alt, plain, other_host, untrusted_tls:
    the others; closed_port: a port nothing listens on."""
    extra = [s for s in vars(_extra_servers).values() if isinstance(s, DistributionServer)]
    for server in extra:
        server.reset()
    yield SimpleNamespace(main=distribution_server, **vars(_extra_servers))
    for server in extra:
        server.reset()
