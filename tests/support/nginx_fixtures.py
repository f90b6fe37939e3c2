"""Fixtures that serve published releases with nginx at the server address
compiled into the test build. Test modules import the fixtures they use by
name:

    from nginx_fixtures import _nginx, release_server  # noqa: F401
"""
import os
import shutil
import urllib.parse

import pytest

from conftest import BUILD_DIR, CONFIGURATION
from nginx_server import NginxServer


@pytest.fixture(scope="module")
def _nginx(request, test_certificates):
    server = urllib.parse.urlsplit(CONFIGURATION["server"])
    assert server.scheme == "https" and server.hostname == "127.0.0.1", server
    work = BUILD_DIR / "nginx" / request.module.__name__
    shutil.rmtree(work, ignore_errors=True)
    (work / "www").mkdir(parents=True)
    with NginxServer(work, work / "www", test_certificates, server.port) as running:
        yield running


@pytest.fixture
def release_server(_nginx):
    """nginx serving an empty published directory (`release_server.root`),
    with no extra locations and an empty access log."""
    if _nginx.locations:
        _nginx.set_locations("")
    for entry in _nginx.root.iterdir():
        shutil.rmtree(entry) if entry.is_dir() else os.unlink(entry)
    _nginx.clear_access_log()
    yield _nginx
